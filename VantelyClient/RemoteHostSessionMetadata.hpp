#pragma once

#include <optional>

#include "VantelyClient/RemoteHostScreenLockState.hpp"

namespace vantely {

/// What the host said of its login session; each optional is absent when
/// the host did not say.
struct RemoteHostSessionMetadata {
    RemoteHostScreenLockState screenLock = RemoteHostScreenLockState::unknown;
    std::optional<bool> isAtLoginWindow;
    std::optional<bool> isOnConsole;
    std::optional<bool> usesVirtualDisplay;
    std::optional<bool> canTogglePrivacyCurtain;

    friend bool operator==(const RemoteHostSessionMetadata&, const RemoteHostSessionMetadata&) = default;
};

}  // namespace vantely
