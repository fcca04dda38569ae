#pragma once

#include <optional>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyLinkCore/LinkProblem.hpp"
#include "VantelyLinkCore/TemporarySessionSummary.hpp"
#include "VantelyLinkCore/TemporaryShareSummary.hpp"

namespace vantely {

/// The state of this device's one temporary share.
struct TemporaryShareState {
    /// The runtime is preparing a share for the request.
    struct Preparing {
        UUID requestID;
        friend bool operator==(const Preparing&, const Preparing&) = default;
    };
    /// The invitation is out and unclaimed.
    struct Inviting {
        TemporaryShareSummary summary;
        friend bool operator==(const Inviting&, const Inviting&) = default;
    };
    /// A guest claimed the invitation and is connecting.
    struct Connecting {
        TemporaryShareSummary summary;
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    /// The guest waits for this device's user to admit it.
    struct WaitingForConsent {
        TemporaryShareSummary summary;
        friend bool operator==(const WaitingForConsent&, const WaitingForConsent&) = default;
    };
    /// A guest session is admitted.
    struct Active {
        TemporarySessionSummary session;
        friend bool operator==(const Active&, const Active&) = default;
    };
    struct Failed {
        LinkProblem problem;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    /// No share (the initial state).
    struct Idle : PayloadFreeCase<Idle> {};

    using Value = std::variant<Preparing, Inviting, Connecting, WaitingForConsent, Active, Failed, Idle>;

    Value value = Idle{};

    /// The request this state belongs to; none when failed or idle.
    std::optional<UUID> requestID() const;

    friend bool operator==(const TemporaryShareState&, const TemporaryShareState&) = default;
};

}  // namespace vantely
