/*
 * Draws the clear symbol from a cached image. Each paint that is not fully faded compares the
 * current colour and device pixel ratio with those the image was rendered for and renders again
 * only if one differs, so a contrast change shows at the next repaint. Fading only changes the
 * painter's opacity and reuses the image.
 */
#include "VantelyUI/Qt/VantelyInputFieldClearButton.hpp"

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyInputField.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {

VantelyInputFieldClearButton::VantelyInputFieldClearButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(side, side);
}

void VantelyInputFieldClearButton::setOpacity(double opacity) {
    // NaN has to be caught here: clamping would pass it through. Any non-finite value counts as 1,
    // and 1.7 is cut to 1.
    const double bounded = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
    if (bounded == opacity_) return;
    opacity_ = bounded;
    update();
}

QColor VantelyInputFieldClearButton::symbolColor() {
    auto colour = VantelyTheme::label();
    // Multiplied, not replaced: a label alpha of 0.5 at standard contrast gives 0.5 × 0.6 = 0.3.
    colour.setAlphaF(static_cast<float>(
        colour.alphaF() * VantelyInputField::secondaryOpacity(InterfaceEnvironment::shared().increasedContrast())));
    return colour;
}

QSize VantelyInputFieldClearButton::sizeHint() const { return {side, side}; }

void VantelyInputFieldClearButton::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    const qreal ratio = devicePixelRatioF();
    const auto colour = symbolColor();
    if (symbolRatio_ != ratio || symbolColor_ != colour) {
        symbol_ = SymbolImage("xmark.circle.fill", symbolPointSize, SymbolWeight::regular, colour).render(ratio);
        symbolColor_ = colour;
        symbolRatio_ = ratio;
    }
    if (symbol_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(opacity_);
    QRectF placed(QPointF(), symbol_.deviceIndependentSize());
    placed.moveCenter(QRectF(rect()).center());
    painter.drawImage(placed.topLeft(), symbol_);
}

}  // namespace vantely
