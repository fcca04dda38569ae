/*
 * Admits a display's geometry only when its sizes and visible region fit together, so code holding
 * a descriptor need not check those bounds again. A refusal yields an empty optional, never a
 * partly filled descriptor.
 */
#include "VantelyClient/RemoteDisplayDescriptor.hpp"

namespace vantely {

namespace {

bool hasArea(const RemotePixelSize& size) { return size.width >= 1 && size.height >= 1; }

}  // namespace

std::optional<RemoteDisplayDescriptor> RemoteDisplayDescriptor::create(std::uint32_t id, std::uint64_t generation,
                                                                       RemotePixelSize desktopSize,
                                                                       RemotePixelRegion visibleRegion,
                                                                       bool isPointerMappingAvailable,
                                                                       std::optional<RemotePixelSize> encodedSize) {
    // Resolved before the checks, so a missing encoded size is judged as the visible region's
    // size.
    const auto encoded = encodedSize.value_or(visibleRegion.size);
    const auto& region = visibleRegion.size;
    if (!hasArea(encoded) || !hasArea(desktopSize)) return std::nullopt;
    if (visibleRegion.x < 0 || visibleRegion.y < 0 || !hasArea(region)) return std::nullopt;
    // With this settled, the differences below are zero or more. A desktop 1920 wide and a region
    // 1280 wide leave 640, so a corner at x 640 still fits and 641 is refused.
    if (desktopSize.width < region.width || desktopSize.height < region.height) return std::nullopt;
    // Subtracted rather than added, so a corner near the 64-bit limit cannot overflow.
    if (desktopSize.width - region.width < visibleRegion.x || desktopSize.height - region.height < visibleRegion.y)
        return std::nullopt;
    return RemoteDisplayDescriptor(id, generation, desktopSize, visibleRegion, encoded, isPointerMappingAvailable);
}

bool RemoteDisplayDescriptor::hasSameGeometry(const RemoteDisplayDescriptor& other) const {
    return id_ == other.id_ && desktopSize_ == other.desktopSize_ && visibleRegion_ == other.visibleRegion_ &&
           isPointerMappingAvailable_ == other.isPointerMappingAvailable_;
}

}  // namespace vantely
