#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <tuple>
#include <variant>

#include "PCPCore/MappingGrant.hpp"
#include "PCPCore/PCPResultCode.hpp"
#include "PCPCore/ServerState.hpp"
#include "Platform/Core/Hashing.hpp"

// What the client reports for one mapping and what it shows for it.

namespace vantely {

/// Why a mapping failed.
struct MappingFailure {
    /// A PCP server refused with this code.
    struct Refused {
        PCPResultCode result;
        friend bool operator==(const Refused&, const Refused&) = default;
        auto fields() const { return std::tie(result); }
    };
    /// A NAT-PMP server refused with this code.
    struct RefusedByNATPMP {
        NATPMPResultCode result;
        friend bool operator==(const RefusedByNATPMP&, const RefusedByNATPMP&) = default;
        auto fields() const { return std::tie(result); }
    };
    /// The port was required and the router granted another; it holds this grant.
    struct SuggestedPortUnavailable {
        MappingGrant grant;
        friend bool operator==(const SuggestedPortUnavailable&, const SuggestedPortUnavailable&) = default;
        auto fields() const { return std::tie(grant); }
    };
    struct ServerUnresponsive : PayloadFreeCase<ServerUnresponsive> {};
    struct ServerUnusable {
        ServerUnusableReason reason;
        friend bool operator==(const ServerUnusable&, const ServerUnusable&) = default;
        auto fields() const { return std::tie(reason); }
    };
    using Value = std::variant<Refused, RefusedByNATPMP, SuggestedPortUnavailable, ServerUnresponsive, ServerUnusable>;

    Value value;

    friend bool operator==(const MappingFailure&, const MappingFailure&) = default;
};

/// How a deletion ended.
struct DeletionOutcome {
    /// The router never held the mapping; nothing was sent.
    struct NotCreated : PayloadFreeCase<NotCreated> {};
    /// A successful answer with lifetime 0.
    struct Confirmed : PayloadFreeCase<Confirmed> {};
    /// Accepted with a remaining lifetime: gone by this instant.
    struct ExpiresBy {
        runtime::ContinuousInstant instant;
        friend bool operator==(const ExpiresBy&, const ExpiresBy&) = default;
        auto fields() const { return std::tuple(instant.time_since_epoch().count()); }
    };
    /// The router may hold the mapping until it lapses.
    struct Unconfirmed : PayloadFreeCase<Unconfirmed> {};
    using Value = std::variant<NotCreated, Confirmed, ExpiresBy, Unconfirmed>;

    Value value;

    friend bool operator==(const DeletionOutcome&, const DeletionOutcome&) = default;
};

/// What the client reports for a mapping; `Deleted` is always the last.
struct MappingEvent {
    /// Granted for the first time, or on the previous grant's address and port.
    struct Granted {
        MappingGrant grant;
        friend bool operator==(const Granted&, const Granted&) = default;
        auto fields() const { return std::tie(grant); }
    };
    /// Granted on another address or port, or a NAT-PMP server's address changed.
    struct Changed {
        MappingGrant grant;
        friend bool operator==(const Changed&, const Changed&) = default;
        auto fields() const { return std::tie(grant); }
    };
    /// The router asked to be asked again after this (capped) wait.
    struct Retrying {
        std::chrono::nanoseconds after;
        friend bool operator==(const Retrying&, const Retrying&) = default;
        auto fields() const { return std::tuple(after.count()); }
    };
    /// Not retried by the client; the flag tells whether the router may hold a mapping.
    struct Failed {
        MappingFailure failure;
        bool routerMayHoldMapping = false;
        friend bool operator==(const Failed&, const Failed&) = default;
        auto fields() const { return std::tie(failure, routerMayHoldMapping); }
    };
    /// A create went unanswered through all its attempts.
    struct Unconfirmed : PayloadFreeCase<Unconfirmed> {};
    /// A held grant lapsed.
    struct Expired : PayloadFreeCase<Expired> {};
    struct Deleted {
        DeletionOutcome outcome;
        friend bool operator==(const Deleted&, const Deleted&) = default;
        auto fields() const { return std::tie(outcome); }
    };
    using Value = std::variant<Granted, Changed, Retrying, Failed, Unconfirmed, Expired, Deleted>;

    Value value;

    friend bool operator==(const MappingEvent&, const MappingEvent&) = default;
};

/// What a caller may show for a live mapping.
struct MappingStatus {
    struct WaitingForServer : PayloadFreeCase<WaitingForServer> {};
    struct Requesting : PayloadFreeCase<Requesting> {};
    /// Held; its renewal has not been sent yet.
    struct Active {
        MappingGrant grant;
        friend bool operator==(const Active&, const Active&) = default;
        auto fields() const { return std::tie(grant); }
    };
    struct Renewing {
        MappingGrant grant;
        friend bool operator==(const Renewing&, const Renewing&) = default;
        auto fields() const { return std::tie(grant); }
    };
    /// The router asked to wait; asked again at `until`, still holding a grant if there is one.
    struct BackingOff {
        runtime::ContinuousInstant until;
        std::optional<MappingGrant> holding;
        friend bool operator==(const BackingOff&, const BackingOff&) = default;
        auto fields() const { return std::tuple(until.time_since_epoch().count(), holding); }
    };
    struct Unconfirmed : PayloadFreeCase<Unconfirmed> {};
    struct Failed {
        MappingFailure failure;
        friend bool operator==(const Failed&, const Failed&) = default;
        auto fields() const { return std::tie(failure); }
    };
    struct Deleting : PayloadFreeCase<Deleting> {};
    using Value =
        std::variant<WaitingForServer, Requesting, Active, Renewing, BackingOff, Unconfirmed, Failed, Deleting>;

    Value value;

    friend bool operator==(const MappingStatus&, const MappingStatus&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::MappingFailure> {
    std::size_t operator()(const vantely::MappingFailure& failure) const noexcept {
        return vantely::hashChoice(failure.value);
    }
};

template <>
struct std::hash<vantely::DeletionOutcome> {
    std::size_t operator()(const vantely::DeletionOutcome& outcome) const noexcept {
        return vantely::hashChoice(outcome.value);
    }
};

template <>
struct std::hash<vantely::MappingEvent> {
    std::size_t operator()(const vantely::MappingEvent& event) const noexcept {
        return vantely::hashChoice(event.value);
    }
};

template <>
struct std::hash<vantely::MappingStatus> {
    std::size_t operator()(const vantely::MappingStatus& status) const noexcept {
        return vantely::hashChoice(status.value);
    }
};
