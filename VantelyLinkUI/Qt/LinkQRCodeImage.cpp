/*
 * Paints a bitmap centred on a white square of fixed size. setImage() stores the bitmap and
 * requests a repaint, and paintEvent() takes its target from imageRect(), so the rectangle callers
 * can query is the one drawn.
 */
#include "VantelyLinkUI/Qt/LinkQRCodeImage.hpp"

#include <QtGui/QPainter>

#include <algorithm>
#include <utility>

#include "VantelyLinkUI/Qt/LinkText.hpp"

namespace vantely {

LinkQRCodeImage::LinkQRCodeImage(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    setAccessibleName(linkText("temporary.qrAccessibility"));
}

void LinkQRCodeImage::setImage(QImage image) {
    image_ = std::move(image);
    update();
}

QRectF LinkQRCodeImage::imageRect() const {
    if (image_.isNull()) return {};
    const QRectF square(padding, padding, side, side);
    // The smaller ratio makes both sides fit: 300 by 300 pixels scale by 0.8 to fill the square,
    // while 480 by 240 scale by 0.5 to 240 by 120, centred at (136, 136).
    const double factor = std::min(square.width() / image_.width(), square.height() / image_.height());
    QRectF fitted(0, 0, image_.width() * factor, image_.height() * factor);
    fitted.moveCenter(square.center());
    return fitted;
}

QSize LinkQRCodeImage::sizeHint() const { return {side + 2 * padding, side + 2 * padding}; }

void LinkQRCodeImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const auto target = imageRect();
    if (target.isEmpty()) return;
    // Nearest neighbour: an enlarged module stays one flat square.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image_);
}

}  // namespace vantely
