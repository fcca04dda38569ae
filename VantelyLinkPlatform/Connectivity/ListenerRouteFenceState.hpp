#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "VantelyLinkMappingProtocol/Listener.hpp"
#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRoutingState.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingRouteObservation.hpp"

namespace vantely {

/// The routing state of one listener as the mapping service's observations
/// move it, apart from any lock or delivery: each operation says whether it
/// made a change to publish (then `value` and `revision` are the new ones).
struct ListenerRouteFenceState {
    /// `stopped` was published; nothing more is.
    bool closed = false;
    /// The mapping client is known to hold the listener's demands.
    bool admitted = false;
    /// The declared sockets.
    std::unordered_set<Listener> sockets;
    /// The observation sequence when the demands were admitted: older
    /// snapshots predate the declaration and offer no candidates.
    std::uint64_t baseline = 0;
    /// The highest observation sequence applied.
    std::uint64_t observation = 0;
    /// How many changes were published.
    std::uint64_t revision = 0;
    /// The last published state.
    ListenerRoutingState value;

    /// Takes `demands` as the declared sockets and moves to `mapping`.
    bool admit(const std::vector<MappingDemandSpec>& demands, std::uint64_t baselineSequence);
    /// Follows one observation of the mapping service; `admittedNow`, when
    /// given, says whether the client holds the demands. Observations older
    /// than the newest applied one change nothing; the newest may be applied again.
    bool apply(const MappingRouteObservation& observed, std::optional<bool> admittedNow);
    /// Moves to `stopped`, once.
    bool close();

private:
    bool transition(ListenerRoutingState::Status status, std::vector<ListenerDirectCandidate> candidates);
};

}  // namespace vantely
