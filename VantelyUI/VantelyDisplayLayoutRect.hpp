#pragma once

#include <optional>

namespace vantely {

/// A rectangle of the monitor-arrangement picture, in points with y pointing
/// down; `x` and `y` are its top-left corner.
struct VantelyDisplayLayoutRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    /// The rectangle shrunk by `amount` on every side; nothing when that
    /// leaves no width or no height, so a sliver is not drawn as a line.
    std::optional<VantelyDisplayLayoutRect> inset(double amount) const;

    friend bool operator==(const VantelyDisplayLayoutRect&, const VantelyDisplayLayoutRect&) = default;
};

}  // namespace vantely
