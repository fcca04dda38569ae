/*
 * Chooses and paints a screen's background: the paint function looks up the sheet and transparency
 * states, and the colour function decides from these two flags alone.
 */
#include "VantelyUI/Qt/VantelySurfaceBackground.hpp"

#include <QtGui/QPainter>

#include "VantelyUI/Qt/GlassSheet.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {

QColor surfaceBackgroundColor(bool usesGlassSheet, bool reduceTransparency) {
    if (usesGlassSheet && !reduceTransparency) {
        return QColor(Qt::transparent);
    }
    return VantelyTheme::windowBackground();
}

void paintSurfaceBackground(QPainter& painter, const QRectF& rect, const QWidget& owner,
                            const InterfaceEnvironment& environment) {
    // Under the painter's default composition mode, a transparent fill leaves existing pixels as
    // they are.
    painter.fillRect(rect, surfaceBackgroundColor(usesGlassSheet(owner), environment.reduceTransparency()));
}

}  // namespace vantely
