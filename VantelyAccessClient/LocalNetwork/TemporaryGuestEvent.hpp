#pragma once

#include <variant>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely {

/// What the temporary guest gateway tells the sharing runtime about the one
/// guest admitted to a share, in this order: claimed, waiting for the local
/// user's consent, connected, ended. A session that fails on the way skips
/// what it did not reach and still ends with `Ended`.
struct TemporaryGuestEvent {
    /// The guest's session is relaying.
    struct Connected {
        /// The lease's id, which is the id of the challenge the guest answered.
        UUID sessionID;
        /// What is left of the share's window as the relay begins.
        runtime::ContinuousClock::duration remainingLifetime{};
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    /// The share's lease went to this guest.
    struct Claimed {
        friend bool operator==(const Claimed&, const Claimed&) = default;
    };
    /// The Screen Sharing server asks the local user.
    struct WaitingForNativeConsent {
        friend bool operator==(const WaitingForNativeConsent&, const WaitingForNativeConsent&) = default;
    };
    /// The admitted guest's connection finished and the share is over.
    struct Ended {
        friend bool operator==(const Ended&, const Ended&) = default;
    };

    std::variant<Connected, Claimed, WaitingForNativeConsent, Ended> value;

    friend bool operator==(const TemporaryGuestEvent&, const TemporaryGuestEvent&) = default;
};

}  // namespace vantely
