/*
 * Paints a vertical gradient of three colours, asking the theme for the middle one at each call.
 */
#include "VantelyUI/Qt/VantelyBrandBackground.hpp"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {

void paintBrandBackground(QPainter& painter, const QRectF& rect) {
    // Both ends share one x, so the colour changes with height alone.
    QLinearGradient gradient(rect.center().x(), rect.top(), rect.center().x(), rect.bottom());
    gradient.setColorAt(0, QColor::fromRgbF(0.22f, 0.66f, 1.0f));
    gradient.setColorAt(0.45, VantelyTheme::accent());
    gradient.setColorAt(1.0, QColor::fromRgbF(0.0f, 0.37f, 0.86f));
    painter.fillRect(rect, gradient);
}

}  // namespace vantely
