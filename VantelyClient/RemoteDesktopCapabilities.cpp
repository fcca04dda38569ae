/*
 * Turns a session's control level, display and cursor state into one availability per feature. The
 * control level is first reduced to a pointer and a keyboard value, then the scrolling and
 * physical keyboard entries are copied from these or masked by the caller's flags. Nothing is
 * stored, so a changed input needs a new derivation.
 */
#include "VantelyClient/RemoteDesktopCapabilities.hpp"

namespace vantely {

namespace {

struct PointerAndKeyboard {
    RemoteFeatureAvailability pointer;
    RemoteFeatureAvailability keyboard;
};

PointerAndKeyboard fromControl(RemoteControlAvailability control,
                               const std::optional<RemoteDisplayDescriptor>& display) {
    using Feature = RemoteFeatureAvailability;
    switch (control) {
    case RemoteControlAvailability::notImplemented: return {Feature::unsupported, Feature::unsupported};
    case RemoteControlAvailability::notReady: return {Feature::notReady, Feature::notReady};
    case RemoteControlAvailability::viewOnly: return {Feature::viewOnly, Feature::viewOnly};
    case RemoteControlAvailability::available: break;
    }
    // Reached only with full control. With no display, or one that cannot map positions, the
    // pointer gets mappingUnavailable while the keyboard stays available.
    const bool maps = display && display->isPointerMappingAvailable();
    return {maps ? Feature::available : Feature::mappingUnavailable, Feature::available};
}

// Not being offered outranks the control level: under viewOnly, a session without horizontal
// scrolling reports unsupported, not viewOnly.
RemoteFeatureAvailability offeredAs(bool offered, RemoteFeatureAvailability availability) {
    return offered ? availability : RemoteFeatureAvailability::unsupported;
}

}  // namespace

RemoteDesktopCapabilities RemoteDesktopCapabilities::derived(RemoteControlAvailability control,
                                                             const std::optional<RemoteDisplayDescriptor>& display,
                                                             const RemoteCursorState& cursor, bool horizontalScrolling,
                                                             bool preciseScrolling, bool physicalKeyboard) {
    const auto [pointer, keyboard] = fromControl(control, display);
    return {
        .pointer = pointer,
        .keyboard = keyboard,
        .physicalKeyboard = offeredAs(physicalKeyboard, keyboard),
        .scrolling = pointer,
        .horizontalScrolling = offeredAs(horizontalScrolling, pointer),
        .preciseScrolling = offeredAs(preciseScrolling, pointer),
        .textEntry = RemoteFeatureAvailability::unsupported,
        .cursor = cursor.ownership == RemoteCursorOwnership::unknown ? RemoteFeatureAvailability::unknown
                                                                     : RemoteFeatureAvailability::available,
    };
}

}  // namespace vantely
