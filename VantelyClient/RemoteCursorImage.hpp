#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "Platform/Core/Bytes.hpp"
#include "VantelyClient/RedactedPrinting.hpp"
#include "VantelyClient/RemotePixelSize.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"

namespace vantely {

/// A remote cursor picture: 1 to 512 pixels on each side, a hot spot inside
/// it, and width × height × 4 bytes of premultiplied sRGB red, green, blue,
/// alpha, rows from the top with no gap between them. Prints redacted: the
/// pixels may show what is on the remote screen.
class RemoteCursorImage {
public:
    /// Nothing for a side outside 1 to 512, a hot spot outside the image, or
    /// any other byte count; the buffer is then dropped.
    static std::optional<RemoteCursorImage> create(std::int64_t width, std::int64_t height, std::int64_t hotspotX,
                                                   std::int64_t hotspotY, Bytes pixels);

    const RemotePixelSize& size() const { return size_; }
    const RemotePointerPosition& hotspot() const { return hotspot_; }
    const Bytes& pixels() const { return pixels_; }

    /// Byte for byte.
    friend bool operator==(const RemoteCursorImage&, const RemoteCursorImage&) = default;

private:
    RemoteCursorImage(RemotePixelSize size, RemotePointerPosition hotspot, Bytes pixels)
        : size_(size), hotspot_(hotspot), pixels_(std::move(pixels)) {}

    RemotePixelSize size_;
    RemotePointerPosition hotspot_;
    Bytes pixels_;
};

VANTELY_REDACTED_PRINTERS(RemoteCursorImage)

}  // namespace vantely
