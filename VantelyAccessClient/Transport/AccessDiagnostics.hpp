#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Coding/CodecDeclarations.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyAccessClient/Records/RelayTransportMetrics.hpp"

// The one process-wide recorder of diagnostic events. Every event goes to the
// installed sink (the diagnostics journal); while the history is enabled,
// events of the connection-setup stages and the newest relay counters of each
// attempt are also kept, in bounded lists, for export.

namespace vantely {

/// A kept setup event and when it was recorded.
struct AccessDiagnosticSnapshot {
    std::chrono::system_clock::time_point observedAt;
    AccessDiagnosticEvent event;
};

/// The newest relay counters of one attempt. JSON: observedAt as seconds
/// since 1970 (a number with a fraction).
struct RelayDiagnosticSnapshot {
    /// The attempt of the event that carried the counters.
    UUID id;
    std::chrono::system_clock::time_point observedAt;
    RelayTransportMetrics metrics;

    friend bool operator==(const RelayDiagnosticSnapshot&, const RelayDiagnosticSnapshot&) = default;
};

class AccessDiagnostics {
public:
    using Sink = std::function<void(const AccessDiagnosticEvent&)>;

    static constexpr std::size_t setupCapacity = 256;
    static constexpr std::size_t relayCapacity = 16;

    /// History first (when enabled), then the sink, called with no lock held.
    /// Any thread; events of one thread reach the sink in order.
    static void record(const AccessDiagnosticEvent& event);
    /// As record(), for the finish of a step whose start went to the sink of
    /// generation `startedUnder`: the sink gets it only if it is still that one.
    static void recordFinish(const AccessDiagnosticEvent& event, std::uint64_t startedUnder);
    /// The installed sink's generation: each installation makes a new one.
    static std::uint64_t sinkGeneration();
    /// Switching off empties both lists.
    static void setEnabled(bool enabled);
    /// Whether a recorded event goes anywhere: the history is enabled or a
    /// sink is installed. Lets periodic recorders skip building events.
    static bool isActive();
    /// Replaces (and releases) the sink installed before.
    static void installSink(Sink sink);
    /// Copies, oldest first.
    static std::vector<RelayDiagnosticSnapshot> relaySnapshots();
    static std::vector<AccessDiagnosticSnapshot> setupSnapshots();

    /// rendezvousRequest, temporarySession, peerConnection, relayControl,
    /// relayTunnel, traversal and routeAttempt.
    static bool isSetupStage(AccessDiagnosticEvent::Stage stage);
};

}  // namespace vantely

template <>
struct vantely::coding::Codec<vantely::RelayDiagnosticSnapshot> {
    static JSON encode(const RelayDiagnosticSnapshot& snapshot);
    static RelayDiagnosticSnapshot decode(const JSON& json);
};
