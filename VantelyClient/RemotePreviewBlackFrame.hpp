#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Core/RasterImage.hpp"

/// The test that keeps an entirely black frame (a display asleep or not yet
/// drawn) from becoming a preview.
namespace vantely::RemotePreviewBlackFrame {

/// The largest side a frame may have, for the test and for the capture.
inline constexpr std::int64_t largestSide = 1280;

/// True when no pixel of the frame, drawn as premultiplied RGBA, has a
/// non-zero red, green or blue byte; alpha is not looked at, so a fully
/// transparent frame is black. False at the first pixel that is not black.
/// Nothing (the test cannot tell) for a side below 1, a side above
/// `largestSide`, or when the drawing buffer cannot be allocated.
std::optional<bool> detect(const RasterImage& image);

}  // namespace vantely::RemotePreviewBlackFrame
