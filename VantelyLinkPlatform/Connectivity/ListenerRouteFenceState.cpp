/*
 * Reduces the mapping service's snapshots to one listener's routing status and direct candidates.
 * An observation first passes the closed and sequence checks, then its mappings are narrowed to
 * the listener's own sockets, candidates are gathered, and a status is chosen from them, the
 * service's condition and the mapping phases. Every operation ends in transition(), which decides
 * whether there is anything to publish. The caller must serialize the calls.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerRouteFenceState.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace vantely {

namespace {

using FenceStatus = ListenerRoutingState::Status;

/// The status the service's own condition and the network's give, before the
/// listener's mappings are looked at.
FenceStatus fenceConditionStatus(const MappingStateSnapshot& snapshot) {
    // Journal trouble outranks the network: a busy journal is reported even when there is no
    // network. `mapping` means that nothing here stands in the way.
    switch (snapshot.service) {
    case MappingStateSnapshot::Service::journalBusy: return FenceStatus::journalBusy;
    case MappingStateSnapshot::Service::journalCorrupt: return FenceStatus::journalCorrupt;
    case MappingStateSnapshot::Service::journalUnavailable: return FenceStatus::journalUnavailable;
    case MappingStateSnapshot::Service::idle:
    case MappingStateSnapshot::Service::following: break;
    }
    if (!snapshot.network) return FenceStatus::mapping;
    const auto* ineligible = std::get_if<NetworkCondition::Ineligible>(&snapshot.network->value);
    if (!ineligible) return FenceStatus::mapping;
    return ineligible->value == IneligibleReason::localNetworkDenied ? FenceStatus::localNetworkAccessRequired
                                                                     : FenceStatus::unavailable;
}

bool fenceNetworkEligible(const MappingStateSnapshot& snapshot) {
    return snapshot.network && std::holds_alternative<NetworkCondition::Eligible>(snapshot.network->value);
}

/// Refines `mapping` from the phases of the listener's own mappings.
FenceStatus fenceMappingStatus(const std::vector<const ListenerMapping*>& own) {
    const auto phaseIs = [](auto tag) {
        return
            [](const ListenerMapping* mapping) { return std::holds_alternative<decltype(tag)>(mapping->phase.value); };
    };
    // One fenced mapping is enough to report cleanup, whatever the phases of the others.
    if (std::ranges::any_of(own, phaseIs(ListenerMapping::Phase::Fenced{}))) return FenceStatus::cleanupPending;
    // Must come before the all_of below, which is true for an empty list and would report
    // `unavailable` before a mapping has appeared.
    if (own.empty()) return FenceStatus::mapping;
    if (std::ranges::all_of(own, phaseIs(ListenerMapping::Phase::Unavailable{}))) return FenceStatus::unavailable;
    return FenceStatus::mapping;
}

}  // namespace

bool ListenerRouteFenceState::admit(const std::vector<MappingDemandSpec>& demands, std::uint64_t baselineSequence) {
    if (closed) return false;
    sockets.clear();
    for (const auto& demand : demands) sockets.insert(Listener::of(demand));
    baseline = baselineSequence;
    return transition(FenceStatus::mapping, {});
}

bool ListenerRouteFenceState::apply(const MappingRouteObservation& observed, std::optional<bool> admittedNow) {
    // An equal sequence passes, so the same snapshot can be applied again once `admitted` is
    // known.
    if (closed || observed.sequence < observation) return false;
    observation = observed.sequence;
    // Without an answer the earlier one stays in force.
    if (admittedNow) admitted = *admittedNow;
    if (!observed.snapshot) return transition(FenceStatus::serviceUnavailable, {});
    const MappingStateSnapshot& snapshot = *observed.snapshot;

    std::vector<const ListenerMapping*> own;
    for (const auto& mapping : snapshot.listeners)
        if (sockets.contains(mapping.listener)) own.push_back(&mapping);

    std::vector<ListenerDirectCandidate> candidates;
    // The comparison with `baseline` is strict: with a baseline of 7, observation 7 offers no
    // candidates and observation 8 may.
    if (admitted && snapshot.service == MappingStateSnapshot::Service::following && baseline < observed.sequence &&
        fenceNetworkEligible(snapshot)) {
        for (const ListenerMapping* mapping : own) {
            const auto* installed = std::get_if<ListenerMapping::Phase::Installed>(&mapping->phase.value);
            // An installed mapping with port 0 gives no candidate, yet it still counts as an own
            // mapping when the status is chosen.
            if (installed && installed->value.port != 0) candidates.push_back({mapping->listener, installed->value});
        }
    }
    FenceStatus status = fenceConditionStatus(snapshot);
    // One usable candidate decides the status, even if other sockets are fenced or unavailable.
    if (!candidates.empty())
        status = FenceStatus::candidatesAvailable;
    else if (status == FenceStatus::mapping)
        status = fenceMappingStatus(own);
    return transition(status, std::move(candidates));
}

bool ListenerRouteFenceState::close() {
    if (closed) return false;
    closed = true;
    return transition(FenceStatus::stopped, {});
}

// Drops repeats, so the revision grows only with a visible change: admit() takes it from 0 to 1,
// first candidates to 2, the same candidates again leave it at 2, and close() makes it 3.
bool ListenerRouteFenceState::transition(ListenerRoutingState::Status status,
                                         std::vector<ListenerDirectCandidate> candidates) {
    if (value.status == status && value.candidates == candidates) return false;
    value = ListenerRoutingState{status, std::move(candidates)};
    ++revision;
    return true;
}

}  // namespace vantely
