#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "VantelyClient/RemoteDisplayScale.hpp"
#include "VantelyClient/RemotePixelSize.hpp"
#include "VantelyClient/RemoteVirtualDisplay.hpp"

namespace vantely {

/// The virtual displays a session asks the host for: one, or two alike.
/// Built without validation; the client that receives a request checks
/// `isValid`.
class RemoteVirtualDisplays {
public:
    enum class Count : std::int64_t { one = 1, two = 2 };

    /// A primary display of `size` and `scale` and, for `two`, a second one like it.
    RemoteVirtualDisplays(Count count, RemotePixelSize size, bool dynamicResolution, RemoteDisplayScale scale);

    const RemoteVirtualDisplay& primary() const { return primary_; }
    const std::optional<RemoteVirtualDisplay>& secondary() const { return secondary_; }
    /// The host should follow the viewer's size.
    bool dynamicResolution() const { return dynamicResolution_; }

    Count count() const { return secondary_ ? Count::two : Count::one; }
    /// The primary, then the secondary when there is one.
    std::vector<RemoteVirtualDisplay> displays() const;
    /// Every display valid, and dynamic resolution only with one display.
    bool isValid() const;

    /// The display size to ask for a view of `width` × `height` points: the
    /// view at the scale's pixels per point, shrunk to fit 3840 × 2160 and
    /// raised to at least 640 × 480, with even sides. Nothing unless both
    /// sides are finite and above 0. The result is always a valid display size.
    static std::optional<RemotePixelSize> pixelSize(double width, double height, RemoteDisplayScale scale);

    friend bool operator==(const RemoteVirtualDisplays&, const RemoteVirtualDisplays&) = default;

private:
    RemoteVirtualDisplay primary_;
    std::optional<RemoteVirtualDisplay> secondary_;
    bool dynamicResolution_;
};

}  // namespace vantely
