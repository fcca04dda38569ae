/*
 * Shows an artwork's picture in a fixed square. The constructor limits the side and loads the
 * picture, then each paint fits it and draws a cached rendering.
 */
#include "VantelyUI/Qt/VantelyArtwork.hpp"

#include <QtGui/QPainter>

#include <cmath>

#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/DecorativeSide.hpp"

namespace vantely {
VantelyArtworkBadge::VantelyArtworkBadge(VantelyArtwork artwork, double size, QWidget* parent)
    : QWidget(parent), artwork_(artwork), size_(decorativeSide(size)), image_(image(artwork)) {
    hideFromAccessibility(*this);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize VantelyArtworkBadge::sizeHint() const {
    // Rounded up so that a side of 20.5 gets a 21 point widget and the picture is not cut.
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

QRectF VantelyArtworkBadge::pictureFrame() const {
    auto picture = image_.size();
    if (size_ == 0 || picture.isEmpty()) {
        return {};
    }
    // A 200 by 100 picture in a side of 40 becomes 40 by 20, and centring puts its top at 10.
    picture.scale(size_, size_, Qt::KeepAspectRatio);
    QRectF frame(QPointF(), picture);
    frame.moveCenter(QRectF(rect()).center());
    return frame;
}

void VantelyArtworkBadge::paintEvent(QPaintEvent*) {
    const auto frame = pictureFrame();
    if (frame.isEmpty()) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // Side and picture stay as constructed, so only a new pixel ratio makes the cache stale.
    if (rendered_.isNull() || rendered_.devicePixelRatio() != ratio) {
        rendered_ = image_.render(frame.size(), ratio);
    }
    if (!rendered_.isNull()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(frame, rendered_);
    }
}

}  // namespace vantely
