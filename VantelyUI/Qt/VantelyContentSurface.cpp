/*
 * Fills the given rectangle with the theme's control background, looked up at each call.
 */
#include "VantelyUI/Qt/VantelyContentSurface.hpp"

#include <QtGui/QPainter>

#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {

void paintContentSurface(QPainter& painter, const QRectF& rect) {
    painter.fillRect(rect, VantelyTheme::controlBackground());
}

}  // namespace vantely
