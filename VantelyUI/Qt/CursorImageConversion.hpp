#pragma once

#include <optional>

#include <QImage>

#include "VantelyClient/RemoteCursorImage.hpp"

namespace vantely {

/// The remote bitmap as a picture of its own size over a copy of its bytes
/// (premultiplied R, G, B, A, first row at the top); nothing when the picture
/// cannot be allocated.
std::optional<QImage> cursorPicture(const RemoteCursorImage& bitmap);

}  // namespace vantely
