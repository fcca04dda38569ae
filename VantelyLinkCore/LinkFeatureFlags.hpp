#pragma once

namespace vantely {

/// Switches fixed when the controller is made.
struct LinkFeatureFlags {
    /// Whether the login-window mode may be offered at all.
    bool machinePersistentAccess = false;

    friend bool operator==(const LinkFeatureFlags&, const LinkFeatureFlags&) = default;
};

}  // namespace vantely
