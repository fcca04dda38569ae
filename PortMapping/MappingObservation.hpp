#pragma once

#include <functional>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMapping/GapReport.hpp"
#include "PortMapping/MappingIntent.hpp"
#include "PortMapping/MappingLease.hpp"
#include "PortMapping/MappingUnavailability.hpp"
#include "PortMapping/OwnershipDomain.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"

namespace vantely {

/// What the port-mapping engine reports about a mapping over time.
struct MappingObservation {
    /// A mapping is sought for the intent in this generation.
    struct Requested {
        MappingIntent intent;
        NetworkGeneration generation;
        friend bool operator==(const Requested&, const Requested&) = default;
        auto fields() const { return std::tie(intent, generation); }
    };
    /// A provider holds a mapping for the intent.
    struct Installed {
        MappingIntent intent;
        MappingLease lease;
        friend bool operator==(const Installed&, const Installed&) = default;
        auto fields() const { return std::tie(intent, lease); }
    };
    /// The mapping held for the intent in that generation is gone.
    struct Lost {
        MappingIntent intent;
        NetworkGeneration generation;
        friend bool operator==(const Lost&, const Lost&) = default;
        auto fields() const { return std::tie(intent, generation); }
    };
    /// No provider could map the intent in that generation.
    struct Unavailable {
        MappingIntent intent;
        MappingUnavailability reason;
        NetworkGeneration generation;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
        auto fields() const { return std::tie(intent, reason, generation); }
    };
    /// The outcome of a change on the router for this domain is uncertain.
    struct SideEffectUncertain {
        OwnershipDomain domain;
        friend bool operator==(const SideEffectUncertain&, const SideEffectUncertain&) = default;
        auto fields() const { return std::tie(domain); }
    };
    /// A removal on the router for this domain is still to be done.
    struct CleanupPending {
        OwnershipDomain domain;
        friend bool operator==(const CleanupPending&, const CleanupPending&) = default;
        auto fields() const { return std::tie(domain); }
    };
    /// The uncertainty or pending removal for this domain is settled.
    struct Resolved {
        OwnershipDomain domain;
        friend bool operator==(const Resolved&, const Resolved&) = default;
        auto fields() const { return std::tie(domain); }
    };
    /// The owned providers left a gap for an intent.
    struct OwnedProviderGap {
        GapReport report;
        friend bool operator==(const OwnedProviderGap&, const OwnedProviderGap&) = default;
        auto fields() const { return std::tie(report); }
    };
    using Value = std::variant<Requested, Installed, Lost, Unavailable, SideEffectUncertain, CleanupPending, Resolved,
                               OwnedProviderGap>;

    Value value;

    friend bool operator==(const MappingObservation&, const MappingObservation&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::MappingObservation> {
    std::size_t operator()(const vantely::MappingObservation& observation) const noexcept {
        return vantely::hashChoice(observation.value);
    }
};
