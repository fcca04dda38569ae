#pragma once

#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerDirectCandidate.hpp"

namespace vantely {

/// What a listener's router port mappings come to: a status and the direct
/// candidates the routers installed for it.
struct ListenerRoutingState {
    /// - inactive: nothing declared yet; routing itself never publishes it.
    /// - mapping: demands declared or being mapped, no usable endpoint yet.
    /// - candidatesAvailable: at least one installed endpoint is a candidate.
    /// - unavailable: the network allows no mapping, or every own mapping is unavailable.
    /// - cleanupPending: one of the listener's own mappings is fenced at the service.
    /// - serviceUnavailable: no current state of the mapping service is known.
    /// - localNetworkAccessRequired: the network is ineligible because local network access is denied.
    /// - journalBusy, journalCorrupt, journalUnavailable: the service's journal is in that condition.
    /// - stopped: the listener was closed and its routes withdrawn.
    VANTELY_NESTED_ENUM(Status, inactive, mapping, candidatesAvailable, unavailable, cleanupPending, serviceUnavailable,
                        localNetworkAccessRequired, journalBusy, journalCorrupt, journalUnavailable, stopped)

    Status status = Status::inactive;
    std::vector<ListenerDirectCandidate> candidates;

    friend bool operator==(const ListenerRoutingState&, const ListenerRoutingState&) = default;
};

}  // namespace vantely
