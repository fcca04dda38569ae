#pragma once

#include <QtGui/QImage>

#include <span>

#include "VantelyUI/VantelyDisplayLayoutTile.hpp"

namespace vantely {

/// The pixels per point the arrangement picture is drawn at.
inline constexpr qreal displayLayoutPictureScale = 3;

/// Draws monitor tiles on a transparent canvas of the arrangement picture's
/// size, at `displayLayoutPictureScale` (which the image carries), in opaque
/// black: each tile an outline with continuous corners inside its frame,
/// filled when the tile says so, later tiles over earlier ones. A tile whose
/// frame is too small to hold an outline draws nothing. A null image when the
/// pixels cannot be had.
QImage paintDisplayLayoutPicture(std::span<const VantelyDisplayLayoutTile> tiles);

}  // namespace vantely
