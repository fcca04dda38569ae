/*
 * Draws a symbol centred in a fixed frame, over an optional rounded fill. The constructor settles
 * the frame once, from the given side or from the symbol's own size. Each paint asks the colour
 * function afresh but renders the symbol again only when the colour or the device pixel ratio
 * differs from that of the kept picture.
 */
#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/DecorativeSide.hpp"

namespace vantely {
namespace {

// Rounded up so that a fractional side is not cut short: 22.5 points become a frame of 23.
int cardSymbolTileSide(double side) { return static_cast<int>(std::ceil(decorativeSide(side))); }

}  // namespace

VantelyCardSymbolTile::VantelyCardSymbolTile(SymbolImage symbol, std::function<QColor()> foreground,
                                             std::optional<double> side, std::optional<Tile> tile, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), foreground_(std::move(foreground)), tile_(std::move(tile)) {
    hideFromAccessibility(*this);
    // Calling an empty std::function throws, so a transparent default lets foreground() be called
    // without a check.
    if (!foreground_) {
        foreground_ = [] { return QColor(Qt::transparent); };
    }
    if (side) {
        const int length = cardSymbolTileSide(*side);
        frame_ = QSize(length, length);
    } else {
        // The symbol's own frame: its rendering at one pixel a point.
        frame_ = symbol_.render(1).size();
    }
    setFixedSize(frame_);
}

QSize VantelyCardSymbolTile::sizeHint() const { return frame_; }

void VantelyCardSymbolTile::paintEvent(QPaintEvent*) {
    if (frame_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF frame(QPointF(0, 0), frame_);
    if (tile_) {
        painter.fillPath(continuousRoundedRect(frame, tile_->cornerRadius), tile_->fill);
    }
    const qreal ratio = devicePixelRatioF();
    const QColor colour = foreground();
    // The ratio starts at 0, which no screen has, so the first paint renders. A missing symbol is
    // not tried again until the ratio or colour changes.
    if (renderedRatio_ != ratio || symbol_.foreground != colour) {
        symbol_.foreground = colour;
        renderedRatio_ = ratio;
        picture_ = symbol_.render(ratio);
    }
    if (picture_.isNull()) {
        return;
    }
    // Measured in points, not pixels: a 28-pixel picture at ratio 2 is 14 points wide and starts 5
    // points into a 24-point frame.
    QRectF placed(QPointF(), picture_.deviceIndependentSize());
    placed.moveCenter(frame.center());
    painter.drawImage(placed.topLeft(), picture_);
}

}  // namespace vantely
