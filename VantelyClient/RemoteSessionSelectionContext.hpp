#pragma once

#include <optional>
#include <string>

namespace vantely {

/// What the viewer shows beside a session choice.
struct RemoteSessionSelectionContext {
    /// The account signed in at the remote computer's screen.
    std::optional<std::string> consoleUsername;
    /// The account this viewer authenticated as.
    std::optional<std::string> authenticatedUsername;
    /// The viewer must not pick a choice on the user's behalf.
    bool requiresExplicitChoice = false;
    /// Asked again after an earlier answer did not succeed.
    bool isRetry = false;

    friend bool operator==(const RemoteSessionSelectionContext&, const RemoteSessionSelectionContext&) = default;
};

}  // namespace vantely
