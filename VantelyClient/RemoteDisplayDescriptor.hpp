#pragma once

#include <cstdint>
#include <optional>

#include "VantelyClient/RemotePixelRegion.hpp"
#include "VantelyClient/RemotePixelSize.hpp"

namespace vantely {

class RemoteInputEvent;

/// The geometry of the remote display being shown. Made only by `create`,
/// so every size is at least 1 on each side and the visible region lies
/// inside the desktop.
class RemoteDisplayDescriptor {
public:
    /// Nothing when a size is below 1 on either side, the region's corner is
    /// negative or the region reaches past the desktop. Without an encoded
    /// size the picture is taken to be the visible region's size.
    static std::optional<RemoteDisplayDescriptor> create(std::uint32_t id, std::uint64_t generation,
                                                         RemotePixelSize desktopSize, RemotePixelRegion visibleRegion,
                                                         bool isPointerMappingAvailable,
                                                         std::optional<RemotePixelSize> encodedSize = std::nullopt);

    /// The host's display identifier.
    std::uint32_t id() const { return id_; }
    /// The generation of this display's geometry; input made for an older
    /// one is stale.
    std::uint64_t generation() const { return generation_; }
    const RemotePixelSize& desktopSize() const { return desktopSize_; }
    const RemotePixelRegion& visibleRegion() const { return visibleRegion_; }
    /// The pixel size of the encoded picture.
    const RemotePixelSize& encodedSize() const { return encodedSize_; }
    /// Whether local pointer positions may be mapped to remote pixels at all.
    bool isPointerMappingAvailable() const { return isPointerMappingAvailable_; }

    /// The same display shown the same way: `generation` and `encodedSize`
    /// are left out, so a new picture size or generation is not a new geometry.
    bool hasSameGeometry(const RemoteDisplayDescriptor& other) const;

    /// Whether this display takes `event`; defined beside the input events.
    bool accepts(const RemoteInputEvent& event) const;

    friend bool operator==(const RemoteDisplayDescriptor&, const RemoteDisplayDescriptor&) = default;

private:
    RemoteDisplayDescriptor(std::uint32_t id, std::uint64_t generation, RemotePixelSize desktopSize,
                            RemotePixelRegion visibleRegion, RemotePixelSize encodedSize,
                            bool isPointerMappingAvailable)
        : id_(id),
          generation_(generation),
          desktopSize_(desktopSize),
          visibleRegion_(visibleRegion),
          encodedSize_(encodedSize),
          isPointerMappingAvailable_(isPointerMappingAvailable) {}

    std::uint32_t id_;
    std::uint64_t generation_;
    RemotePixelSize desktopSize_;
    RemotePixelRegion visibleRegion_;
    RemotePixelSize encodedSize_;
    bool isPointerMappingAvailable_;
};

}  // namespace vantely
