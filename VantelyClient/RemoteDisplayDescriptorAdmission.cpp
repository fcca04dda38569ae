// Whether a display takes an input event: kept beside the input events
// rather than the display geometry, which knows nothing of input.

#include <cstdint>
#include <optional>

#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"

namespace vantely {
namespace {

// The host takes pointer coordinates as 16-bit values.
constexpr std::int64_t pointerCoordinateLimit = 65536;

struct PointerPositionOf {
    std::optional<RemotePointerPosition> operator()(const RemoteInputEvent::Move& event) const {
        return event.position;
    }
    std::optional<RemotePointerPosition> operator()(const RemoteInputEvent::Button& event) const {
        return event.position;
    }
    std::optional<RemotePointerPosition> operator()(const RemoteInputEvent::Scroll& event) const {
        return event.position;
    }
    std::optional<RemotePointerPosition> operator()(const auto&) const { return std::nullopt; }
};

}  // namespace

bool RemoteDisplayDescriptor::accepts(const RemoteInputEvent& event) const {
    const auto position = std::visit(PointerPositionOf{}, event.value());
    if (!position) return true;  // keys and release-all go wherever the display is
    const auto& region = visibleRegion();
    const auto [px, py] = *position;
    // The subtractions cannot overflow: a descriptor's region corner is never
    // negative, and px and py are checked against it first.
    return isPointerMappingAvailable() && px >= region.x && py < pointerCoordinateLimit && py >= region.y &&
           px < pointerCoordinateLimit && px - region.x < region.size.width && py - region.y < region.size.height;
}

}  // namespace vantely
