#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyLinkMappingProtocol/GapSummary.hpp"
#include "VantelyLinkMappingProtocol/ListenerMapping.hpp"
#include "VantelyLinkMappingProtocol/MappingPolicy.hpp"
#include "VantelyLinkMappingProtocol/NetworkCondition.hpp"

namespace vantely {

/// The whole state the mapping service shows its clients. `instance` names
/// one run of the service and `revision` orders the snapshots of that run.
struct MappingStateSnapshot {
    /// The service's own condition.
    VANTELY_NESTED_ENUM(Service, idle, following, journalBusy, journalCorrupt, journalUnavailable)

    UUID instance;
    std::uint64_t revision = 0;
    Service service = Service::idle;
    /// Absent while the service holds no condition of the network.
    std::optional<NetworkCondition> network;
    std::vector<ListenerMapping> listeners;
    /// Router-side mappings whose outcome is uncertain or whose cleanup is pending.
    std::int64_t unresolvedDomains = 0;
    /// The latest reports that no provider could map a listener, oldest first.
    std::vector<GapSummary> gaps;
    MappingPolicy policy;

    friend bool operator==(const MappingStateSnapshot&, const MappingStateSnapshot&) = default;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("instance", &MappingStateSnapshot::instance),
                          coding::field("revision", &MappingStateSnapshot::revision),
                          coding::field("service", &MappingStateSnapshot::service),
                          coding::field("network", &MappingStateSnapshot::network),
                          coding::field("listeners", &MappingStateSnapshot::listeners),
                          coding::field("unresolvedDomains", &MappingStateSnapshot::unresolvedDomains),
                          coding::field("gaps", &MappingStateSnapshot::gaps),
                          coding::field("policy", &MappingStateSnapshot::policy)};
    }
};

}  // namespace vantely
