#pragma once

#include <optional>
#include <variant>

#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/MappingGrant.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely {

/// Where one mapping machine stands; each phase with a deadline names it.
struct MappingPhase {
    using Instant = runtime::ContinuousInstant;

    /// Nothing can be sent until the server is ready; then a delete
    /// (`thenDelete`) or a create. `lapsesAt`: when a grant held before lapses.
    struct WaitingForServer {
        bool thenDelete = false;
        std::optional<Instant> lapsesAt;
        friend bool operator==(const WaitingForServer&, const WaitingForServer&) = default;
    };
    /// A create is outstanding; `attempt` counts its sends from 1.
    struct Requesting {
        int attempt = 1;
        Instant nextSendAt;
        friend bool operator==(const Requesting&, const Requesting&) = default;
    };
    /// The grant is held; its first renewal is due at `renewAt`.
    struct Active {
        MappingGrant grant;
        Instant renewAt;
        friend bool operator==(const Active&, const Active&) = default;
    };
    /// `sent` renewals of the grant are outstanding, the latest sent at `lastSentAt`.
    struct Renewing {
        MappingGrant grant;
        int sent = 1;
        Instant nextSendAt;
        Instant lastSentAt;
        friend bool operator==(const Renewing&, const Renewing&) = default;
    };
    /// The router asked to wait; at `until` the machine asks again, renewing `grant` if it holds one.
    struct BackingOff {
        Instant until;
        std::optional<MappingGrant> grant;
        friend bool operator==(const BackingOff&, const BackingOff&) = default;
    };
    /// A create went unanswered through all its attempts.
    struct Unconfirmed {
        friend bool operator==(const Unconfirmed&, const Unconfirmed&) = default;
    };
    struct Failed {
        MappingFailure failure;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    /// A delete is outstanding; `attempt` counts its sends from 1.
    struct Deleting {
        int attempt = 1;
        Instant nextSendAt;
        friend bool operator==(const Deleting&, const Deleting&) = default;
    };
    /// Finished: the session removes the machine.
    struct Deleted {
        friend bool operator==(const Deleted&, const Deleted&) = default;
    };
    using Value = std::variant<WaitingForServer, Requesting, Active, Renewing, BackingOff, Unconfirmed, Failed,
                               Deleting, Deleted>;

    Value value;

    friend bool operator==(const MappingPhase&, const MappingPhase&) = default;
};

}  // namespace vantely
