/*
 * Loads a named bundle image into one of two holders, a vector drawing or a raster, which drawing
 * and measuring then try in that order.
 */
#include "VantelyUI/Qt/VantelyHostSymbolsArtwork.hpp"

#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include "VantelyUI/Qt/InterfaceBundle.hpp"

namespace vantely {

ComputerIllustrationArtwork::ComputerIllustrationArtwork(std::string_view name) {
    const auto path = interfaceBundle().namedImage(name);
    if (!path) {
        return;
    }
    const auto file = QString::fromStdString(path->string());
    if (path->extension() == ".svg") {
        drawing_.load(file);
        drawing_.setAspectRatioMode(Qt::IgnoreAspectRatio);
    } else {
        // A failed read gives a null image, so the artwork then counts as null.
        raster_ = QImageReader(file).read();
    }
}

void ComputerIllustrationArtwork::render(QPainter& painter, const QRectF& target) {
    if (drawing_.isValid()) {
        drawing_.render(&painter, target);
    } else if (!raster_.isNull()) {
        painter.drawImage(target, raster_);
    }
}

QRectF ComputerIllustrationArtwork::filling(const QRectF& frame) const {
    auto natural = drawing_.isValid() ? drawing_.viewBoxF().size() : QSizeF(raster_.size());
    if (natural.isEmpty()) {
        return frame;
    }
    // Scales until both sides cover the frame: a 200 × 100 picture in a 94 × 56 frame becomes 112
    // × 56, overflowing by 9 on the left and right.
    natural.scale(frame.size(), Qt::KeepAspectRatioByExpanding);
    QRectF filled(QPointF(), natural);
    filled.moveCenter(frame.center());
    return filled;
}

}  // namespace vantely
