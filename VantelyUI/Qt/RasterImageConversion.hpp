#pragma once

#include <QtGui/QImage>

#include "Platform/Core/RasterImage.hpp"

namespace vantely {

/// `image` as a Qt image of its own pixel size, copied so the result owns
/// its pixels; a null image for a picture with no pixels or sides too long
/// for Qt.
QImage qImageOf(const RasterImage& image);

}  // namespace vantely
