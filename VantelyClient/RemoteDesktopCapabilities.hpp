#pragma once

#include <optional>

#include "VantelyClient/RemoteControlAvailability.hpp"
#include "VantelyClient/RemoteCursorState.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemoteFeatureAvailability.hpp"

namespace vantely {

/// Whether each feature of a session can be used now.
struct RemoteDesktopCapabilities {
    RemoteFeatureAvailability pointer = RemoteFeatureAvailability::unknown;
    RemoteFeatureAvailability keyboard = RemoteFeatureAvailability::unknown;
    RemoteFeatureAvailability physicalKeyboard = RemoteFeatureAvailability::unknown;
    RemoteFeatureAvailability scrolling = RemoteFeatureAvailability::unknown;
    RemoteFeatureAvailability horizontalScrolling = RemoteFeatureAvailability::unknown;
    RemoteFeatureAvailability preciseScrolling = RemoteFeatureAvailability::unknown;
    RemoteFeatureAvailability textEntry = RemoteFeatureAvailability::unknown;
    RemoteFeatureAvailability cursor = RemoteFeatureAvailability::unknown;

    /// The capabilities a session has with this control, display and cursor:
    /// pointer features follow the control and need a display that maps
    /// pointer positions, keyboard features follow the control, the three
    /// flags say what the session offers beyond the basics, text entry is
    /// never offered, and the cursor is known once its owner is.
    static RemoteDesktopCapabilities derived(RemoteControlAvailability control,
                                             const std::optional<RemoteDisplayDescriptor>& display,
                                             const RemoteCursorState& cursor, bool horizontalScrolling,
                                             bool preciseScrolling, bool physicalKeyboard);

    friend bool operator==(const RemoteDesktopCapabilities&, const RemoteDesktopCapabilities&) = default;
};

}  // namespace vantely
