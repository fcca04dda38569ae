#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "VantelyUI/Qt/DecorativeSide.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"

namespace vantely {

/// A symbol centred in its frame, optionally on a rounded tile: the pictures
/// of the card family's headers and badges. Always decorative, so hidden from
/// assistive technologies. A symbol missing from the bundle leaves the frame
/// (and its tile) without a picture.
class VantelyCardSymbolTile : public QWidget {
public:
    /// The tile under the symbol: `fill` in a continuous rounded rectangle of
    /// `cornerRadius` points (no radius gives square corners).
    struct Tile {
        QColor fill;
        double cornerRadius = 0;
    };

    /// The largest side drawn, in points.
    static constexpr double maximumSide = largestDecorativeSide;

    /// `symbol` in the colour `foreground()` gives when painted, so a colour
    /// taken from the palette follows the scheme. With `side`, a square frame
    /// of that many points (a side that is not a positive finite number draws
    /// nothing); without, a frame as large as the symbol.
    VantelyCardSymbolTile(SymbolImage symbol, std::function<QColor()> foreground, std::optional<double> side,
                          std::optional<Tile> tile, QWidget* parent = nullptr);

    const SymbolImage& symbol() const { return symbol_; }
    /// The colour the symbol is drawn in now.
    QColor foreground() const { return foreground_(); }
    /// The tile, when the symbol sits on one.
    const std::optional<Tile>& tile() const { return tile_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolImage symbol_;
    std::function<QColor()> foreground_;
    std::optional<Tile> tile_;
    QSize frame_;
    /// The symbol as last rendered, for the ratio and colour (the symbol's
    /// foreground) it was rendered in; null when the symbol is missing.
    QImage picture_;
    qreal renderedRatio_ = 0;
};

}  // namespace vantely
