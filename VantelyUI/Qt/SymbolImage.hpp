#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>

#include <optional>
#include <string>
#include <utility>

#include "VantelyUI/Qt/SymbolWeight.hpp"

namespace vantely {

class InterfaceBundle;

/// A symbol of the interface bundle (`symbols/<name>.svg`) drawn as a
/// one-colour picture: `pointSize` points high, as wide as the drawing's
/// proportions ask, its strokes as heavy as `weight` says, in `foreground`
/// (the label colour when absent, read when drawn).
///
/// Symbols draw their lines with `stroke-width` attributes, which the weight
/// scales; filled shapes keep their outline.
struct SymbolImage {
    SymbolImage(std::string name, double pointSize, SymbolWeight weight = SymbolWeight::regular,
                std::optional<QColor> foreground = std::nullopt)
        : name(std::move(name)), pointSize(pointSize), weight(weight), foreground(std::move(foreground)) {}

    std::string name;
    double pointSize = 13;
    SymbolWeight weight = SymbolWeight::regular;
    std::optional<QColor> foreground;

    /// The largest size drawn, in points, and the largest symbol file read.
    static constexpr double maximumPointSize = 1024;
    static constexpr qint64 maximumFileSize = 256 * 1024;

    /// The picture at `devicePixelRatio` pixels per point (carried by the
    /// image), from the process's bundle or from `bundle`. A null image when
    /// the symbol is missing, too large, not a drawing, or the size or ratio
    /// is not a positive finite number (the point size at most the maximum).
    QImage render(qreal devicePixelRatio) const;
    QImage render(qreal devicePixelRatio, const InterfaceBundle& bundle) const;
};

}  // namespace vantely
