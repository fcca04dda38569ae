#pragma once

#include <variant>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyLinkCore/LinkCleanupState.hpp"

namespace vantely {

/// What the runtime reports about a share on its own initiative; every event
/// names the request it concerns.
struct LinkRuntimeEvent {
    /// A guest claimed the request's invitation.
    struct GuestClaimed {
        UUID requestID;
    };
    /// The guest waits for this device's user to admit it.
    struct GuestWaiting {
        UUID requestID;
    };
    /// The guest's session is admitted and lasts at most `remainingLifetime`
    /// from now.
    struct GuestConnected {
        UUID requestID;
        UUID sessionID;
        runtime::ContinuousClock::duration remainingLifetime;
    };
    /// The guest's session or attempt ended.
    struct GuestEnded {
        UUID requestID;
    };
    /// The release of what the runtime held for the request reached `state`.
    struct CleanupUpdated {
        UUID requestID;
        LinkCleanupState state;
    };

    using Value = std::variant<GuestClaimed, GuestWaiting, GuestConnected, GuestEnded, CleanupUpdated>;

    Value value;

    const UUID& requestID() const {
        return std::visit([](const auto& event) -> const UUID& { return event.requestID; }, value);
    }
};

}  // namespace vantely
