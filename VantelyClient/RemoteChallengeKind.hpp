#pragma once

#include <utility>
#include <variant>
#include <vector>

#include "VantelyClient/RemoteCredentialRequirements.hpp"
#include "VantelyClient/RemoteSessionChoice.hpp"

namespace vantely {

/// What the remote computer asks while a connection is set up.
struct RemoteChallengeKind {
    /// An account name and password meeting these requirements.
    struct AccountCredentials {
        RemoteCredentialRequirements requirements;
        friend bool operator==(const AccountCredentials&, const AccountCredentials&) = default;
    };
    /// A choice among these sessions, in the remote computer's order.
    struct SessionSelection {
        std::vector<RemoteSessionChoice> choices;
        friend bool operator==(const SessionSelection&, const SessionSelection&) = default;
    };
    using Value = std::variant<AccountCredentials, SessionSelection>;

    Value value;

    static RemoteChallengeKind accountCredentials(RemoteCredentialRequirements requirements) {
        return {AccountCredentials{std::move(requirements)}};
    }
    static RemoteChallengeKind sessionSelection(std::vector<RemoteSessionChoice> choices) {
        return {SessionSelection{std::move(choices)}};
    }

    friend bool operator==(const RemoteChallengeKind&, const RemoteChallengeKind&) = default;
};

}  // namespace vantely
