#pragma once

#include <memory>
#include <string_view>

#include "Platform/Core/RasterImage.hpp"

namespace vantely {

/// The QR code of `link` as the models hand it to their views: one shared,
/// unchanging picture; none when the link cannot be drawn.
std::shared_ptr<const RasterImage> linkQRCode(std::string_view link);

}  // namespace vantely
