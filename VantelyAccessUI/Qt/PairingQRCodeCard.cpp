/*
 * Paints a bitmap on a rounded white card with a tinted border, while an effect attached in the
 * constructor supplies the shadow. The bitmap is converted once, at construction. Geometry is
 * worked out from the widget's current rectangle at each call, so a resize leaves no stored layout
 * to update.
 */
#include "VantelyAccessUI/Qt/PairingQRCodeCard.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPen>
#include <QtWidgets/QGraphicsDropShadowEffect>

#include <algorithm>
#include <cmath>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/DrawableRect.hpp"
#include "VantelyUI/Qt/RasterImageConversion.hpp"

namespace vantely {
namespace {

QColor pairingQRCodeCardTinted() {
    QColor colour = PairingQRCodeCard::tint();
    colour.setAlphaF(PairingQRCodeCard::tintOpacity);
    return colour;
}

}  // namespace

QColor PairingQRCodeCard::tint() { return QColor(0, 122, 255); }

PairingQRCodeCard::PairingQRCodeCard(const RasterImage& image, QWidget* parent)
    : QWidget(parent), image_(qImageOf(image)) {
    hideFromAccessibility(*this);
    // Drawn outside the card's own area, below it, by the effect.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(pairingQRCodeCardTinted());
    shadow->setBlurRadius(shadowRadius);
    shadow->setOffset(0, shadowOffsetY);
    // The widget takes ownership of the effect here.
    setGraphicsEffect(shadow);
}

QRectF PairingQRCodeCard::imageRect() const {
    const QRectF content = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A null image has no width or height, so this check also guards the divisions below.
    if (image_.isNull() || !isDrawableRect(content)) return {};
    // The smaller ratio wins, so neither side overflows: a 174 × 174 bitmap in a 300 × 200 widget
    // has 276 × 176 to fill and is drawn 176 × 176.
    const double factor = std::min(content.width() / image_.width(), content.height() / image_.height());
    QRectF fitted(0, 0, image_.width() * factor, image_.height() * factor);
    fitted.moveCenter(content.center());
    return fitted;
}

QSize PairingQRCodeCard::sizeHint() const {
    const int margin = static_cast<int>(std::ceil(2 * inset));
    return image_.size() + QSize(margin, margin);
}

void PairingQRCodeCard::paintEvent(QPaintEvent*) {
    const QRectF frame(rect());
    if (!isDrawableRect(frame)) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(frame, cornerRadius), Qt::white);
    // The border lies inside the outline: its centre line half a width in.
    const double half = borderWidth / 2;
    QPen border(pairingQRCodeCardTinted(), borderWidth);
    // The radius shrinks by the same half width as the rectangle, to 25.5, which keeps the border
    // parallel to the card's edge.
    painter.strokePath(continuousRoundedRect(frame.adjusted(half, half, -half, -half), cornerRadius - half), border);
    const QRectF target = imageRect();
    // Without room for the bitmap, the card and its border still appear.
    if (target.isEmpty()) return;
    // Nearest-neighbour enlargement keeps every module a hard-edged square.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image_);
}

}  // namespace vantely
