#pragma once

#include <variant>

#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/MappingGrant.hpp"
#include "Platform/Core/Hashing.hpp"
#include "PortMapping/MappingUnavailability.hpp"

namespace vantely {

/// The first decisive thing a router client reported for a new mapping.
struct PCPAdapterDecision {
    /// The first grant (or changed grant).
    struct Granted {
        MappingGrant grant;
        friend bool operator==(const Granted&, const Granted&) = default;
    };
    /// Refused or unanswered; the router may nevertheless hold a mapping.
    struct NotInstalled {
        MappingUnavailability reason;
        bool routerMayHold = false;
        friend bool operator==(const NotInstalled&, const NotInstalled&) = default;
    };
    /// Deleted before any grant (after a release, as on cancellation).
    struct Deleted {
        DeletionOutcome outcome;
        friend bool operator==(const Deleted&, const Deleted&) = default;
    };
    /// The mapping's events ended: the client stopped.
    struct ClientEnded : PayloadFreeCase<ClientEnded> {};
    using Value = std::variant<Granted, NotInstalled, Deleted, ClientEnded>;

    Value value;

    friend bool operator==(const PCPAdapterDecision&, const PCPAdapterDecision&) = default;
};

}  // namespace vantely
