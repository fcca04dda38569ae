/*
 * Paints monitor tiles into a small transparent image used as a template. The canvas size comes
 * from the layout geometry and is multiplied by the picture scale, after which all drawing is in
 * points. Tiles are painted in the order given.
 */
#include "VantelyUI/Qt/VantelyDisplayLayoutPicture.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPen>

#include <cmath>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/VantelyDisplayLayoutGeometry.hpp"

namespace vantely {
namespace {

constexpr double displayLayoutPictureCornerRadius = 1.5;
// In points: at 3 pixels a point the line is 3.6 pixels wide, half of it on each side of the path.
constexpr double displayLayoutPictureLineWidth = 1.2;

}  // namespace

QImage paintDisplayLayoutPicture(std::span<const VantelyDisplayLayoutTile> tiles) {
    QImage image(static_cast<int>(std::lround(VantelyDisplayLayoutGeometry::canvasWidth * displayLayoutPictureScale)),
                 static_cast<int>(std::lround(VantelyDisplayLayoutGeometry::canvasHeight * displayLayoutPictureScale)),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return image;
    }
    // A new QImage has undefined pixels, so without this the gaps between tiles could hold
    // leftovers.
    image.fill(Qt::transparent);
    // The painter takes the ratio from the image, so drawing below is in points.
    image.setDevicePixelRatio(displayLayoutPictureScale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, displayLayoutPictureLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    for (const auto& tile : tiles) {
        const auto outline = tile.frame.inset(VantelyDisplayLayoutGeometry::outlineInset);
        if (!outline) {
            continue;
        }
        auto path = continuousRoundedRect(QRectF(outline->x, outline->y, outline->width, outline->height),
                                          displayLayoutPictureCornerRadius);
        path.setFillRule(Qt::WindingFill);
        if (tile.filled) {
            // Filled before the outline is stroked, so a filled tile has the same outer edge as an
            // empty one; the fill alone would stop at the middle of the line.
            painter.fillPath(path, Qt::black);
        }
        painter.drawPath(path);
    }
    return image;
}

}  // namespace vantely
