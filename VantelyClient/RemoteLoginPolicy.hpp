#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The user's choice about the remote login window and lock screen: whether
/// the client watches for them at all, what it does about a lock met when the
/// connection is made and about later locks, and whether it makes a
/// suggestion after the user logged in by hand. Every field may be changed.
struct RemoteLoginPolicy {
    /// Only watch the screen; ask the user first; proceed without asking.
    VANTELY_NESTED_ENUM(Behavior, observe, requestConfirmation, automatic);

    bool isMonitoringEnabled = false;
    Behavior initialLock = Behavior::observe;
    Behavior subsequentLocks = Behavior::observe;
    bool suggestAfterManualLogin = false;

    /// Monitoring off, both behaviours `observe`, no suggestion.
    static const RemoteLoginPolicy disabled;

    friend bool operator==(const RemoteLoginPolicy&, const RemoteLoginPolicy&) = default;
};

inline constexpr RemoteLoginPolicy RemoteLoginPolicy::disabled{false, Behavior::observe, Behavior::observe, false};

}  // namespace vantely
