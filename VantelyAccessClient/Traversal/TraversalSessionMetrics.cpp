/*
 * Turns the live state of a traversal session into figures that can be reported. A recording
 * rewrites the derived fields of the shared metrics in place, then sends a copy out as a
 * diagnostic event; the benchmark snapshot triggers such a recording first and reads the same
 * metrics afterwards, while the plain snapshot reads the state directly and records nothing.
 * Datagram totals are rebuilt on each refresh from the live sockets plus a retired sum, so
 * auxiliary sockets have to be retired through the method here for their counts to survive. The
 * two selected-path queries supply the endpoint and route that the refresh reports.
 */
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <algorithm>
#include <chrono>

#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"

// The session's metrics, its snapshots (the benchmark's and the observers')
// and the socket helpers they share: the counters are kept where events
// happen; here the derived fields are refreshed from the session's state and
// recorded.

namespace vantely {

namespace {

/// The primary socket, the retired ones and every live auxiliary one, so
/// retiring a socket never makes a total go down.
TraversalDatagramStatistics socketTotals(const TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    // A copy, so adding the live sockets below leaves the stored retired sum untouched.
    auto totals = s.retiredDatagrams;
    totals += s.socket.statistics();
    for (const auto& [index, io] : s.auxiliaryIO) totals += io.statistics();
    return totals;
}

// The cast truncates toward zero: 1.9 microseconds is reported as 1.
std::int64_t wholeMicroseconds(TraversalSession::Duration duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

/// Whether a NAT mapped one socket to more than one public endpoint; unknown
/// below two samples.
std::optional<bool> mappingVaries(const TraversalNATProfile& profile) {
    if (profile.samples.size() < 2) return std::nullopt;
    // Comparing with the first sample is enough, since if any two differ, at least one differs
    // from the first. Samples A, A, B give true; A, A gives false.
    const auto& first = profile.samples.front();
    return std::any_of(profile.samples.begin(), profile.samples.end(),
                       [&](const TraversalEndpoint& sample) { return sample != first; });
}

std::optional<PeerRouteKind> tcpCarrierRoute(const TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    if (!s.tcp) return std::nullopt;
    return s.tcp->connection()->benchmarkSnapshot().route;
}

/// The fields of the selected direct carrier; all absent on the relay.
void refreshDirectFields(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    auto& metrics = s.metrics;
    // The metrics outlive each refresh, so these are cleared first; otherwise a switch from udp to
    // the relay would keep showing the old path's round trip and route.
    metrics.directUsesNAT64.reset();
    metrics.directNetworkFamily.reset();
    metrics.directRoute.reset();
    metrics.roundTripMicroseconds.reset();
    const auto& selected = s.paths.selected;
    switch (s.selectedCarrier) {
    case TraversalSession::Carrier::udp:
        if (selected) {
            auto networkEndpoint = session.selectedNetworkEndpoint();
            // Counts as NAT64 when the endpoint used on the network is not the one the path names.
            // A path whose socket is gone falls back to its own endpoint and so gives false.
            metrics.directUsesNAT64 = networkEndpoint != selected->endpoint;
            if (networkEndpoint) metrics.directNetworkFamily = addressFamilyOfLiteral(networkEndpoint->address);
            if (auto rtt = session.smoothedRTT(*selected)) metrics.roundTripMicroseconds = wholeMicroseconds(*rtt);
        }
        // Needs no selected path: the query itself answers with nothing then.
        metrics.directRoute = session.selectedRouteKind();
        break;
    case TraversalSession::Carrier::tcp:
        metrics.directRoute = tcpCarrierRoute(session);
        if (s.tcpRTT) metrics.roundTripMicroseconds = wholeMicroseconds(*s.tcpRTT);
        break;
    case TraversalSession::Carrier::relay:
        break;
    }
}

void refreshMetrics(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    auto& metrics = s.metrics;
    metrics.direct = s.selectedCarrier != TraversalSession::Carrier::relay;
    metrics.carrier = std::string(caseName(s.selectedCarrier));
    metrics.relayGeneration = s.relayEpoch;
    metrics.quicGeneration = s.quicEpoch;
    metrics.tcpGeneration = s.tcpEpoch;
    refreshDirectFields(session);
    metrics.tunnelInterfacePresent = tunnelInterfacePresent();
    metrics.localCandidates = static_cast<std::int64_t>(s.localCandidates.size());
    metrics.reflexiveCandidates = static_cast<std::int64_t>(s.reflexive.size());
    metrics.remoteCandidates = static_cast<std::int64_t>(s.paths.candidates.size());
    metrics.mappedCandidates = static_cast<std::int64_t>(s.mapped.size());
    metrics.auxiliarySockets = static_cast<std::int64_t>(s.auxiliaryIO.size());
    // Totals are absolute and assigned, not added, so refreshing repeatedly counts nothing twice.
    auto totals = socketTotals(session);
    metrics.nat64Packets = totals.nat64Packets;
    metrics.datagramSendFailures = totals.sendFailures;
    metrics.datagramSendWouldBlock = totals.sendWouldBlock;
    metrics.datagramNetworkUnavailable = totals.sendNetworkUnavailable;
    metrics.datagramRouteProofDrops = totals.routeProofDrops;
    metrics.datagramReceiveQueueDrops = totals.receiveQueueDrops;
    metrics.localMappingVariesByDestination = mappingVaries(s.localNAT);
    metrics.remoteMappingVariesByDestination = mappingVaries(s.remoteNAT);
}

}  // namespace

// Once the session is closed this neither refreshes nor records, so the metrics keep the values
// they last had.
void TraversalSession::recordMetrics() {
    auto& s = state();
    if (lifetime->isClosed()) return;
    refreshMetrics(*this);
    AccessDiagnosticEvent::Details details;
    details.traversalMetrics = s.metrics;
    if (s.byteStream) details.traversalBuffers = s.byteStream->bufferMetrics();
    details.networkRoute = s.metrics.directRoute;
    details.tunnelInterfacePresent = s.metrics.tunnelInterfacePresent;
    AccessDiagnostics::record(AccessDiagnosticEvent::make(s.diagnosticID, AccessDiagnosticEvent::Stage::traversal,
                                                          AccessDiagnosticEvent::Outcome::changed, nullptr,
                                                          std::move(details)));
}

// Without a byte stream the byte counters stay at their defaults, and without a TCP carrier its
// epoch stays absent, though the session's own TCP epoch is still given.
TraversalSession::Snapshot TraversalSession::snapshot() const {
    const auto& s = state();
    Snapshot snapshot{.carrier = s.selectedCarrier,
                      .relayAvailable = s.relayAvailable,
                      .directAvailable = s.directAvailable,
                      .quicReady = s.quicReady,
                      .relayEpoch = s.relayEpoch,
                      .quicEpoch = s.quicEpoch,
                      .tcpEpoch = s.tcpEpoch,
                      .tcpCarrierEpoch = std::nullopt,
                      .tcpRTT = s.tcpRTT,
                      .selectedPath = s.paths.selected,
                      .port = s.socket.port,
                      .auxiliarySockets = s.auxiliaryIO.size(),
                      .localNATSamples = s.localNAT.samples.size(),
                      .bytes = {}};
    if (s.tcp) snapshot.tcpCarrierEpoch = s.tcp->epoch();
    if (s.byteStream) snapshot.bytes = s.byteStream->byteCounters();
    return snapshot;
}

NetworkBenchmarkSnapshot TraversalSession::benchmarkSnapshot() {
    auto& s = state();
    // Has to come before the metrics are copied below, which would otherwise be stale. As a side
    // effect, each call on an open session also records a diagnostic event.
    recordMetrics();
    auto snapshot = NetworkBenchmarkSnapshot::ofThisMachine();
    if (s.byteStream) {
        auto counters = s.byteStream->byteCounters();
        snapshot.buffers = s.byteStream->bufferMetrics();
        snapshot.relayBytes = counters.relayBytes;
        snapshot.directBytes = counters.directBytes;
    }
    snapshot.traversal = s.metrics;
    // Taken from the endpoint the path names, whichever carrier is selected, whereas the metrics'
    // network family comes from the endpoint actually used. Over NAT64 the two can therefore
    // differ, such as 4 here and 6 there.
    if (s.paths.selected) snapshot.udpFamily = addressFamilyOfLiteral(s.paths.selected->endpoint.address);
    snapshot.route = s.metrics.directRoute;
    snapshot.tunnelInterfacePresent = s.metrics.tunnelInterfacePresent;
    return snapshot;
}

// Retires every auxiliary socket but the one kept; with no index given, or one that matches no
// socket, all of them go. Example: with 10 failures already retired, sockets 3 and 5 holding 4 and
// 6, and 5 kept, the retired sum becomes 14 and the overall total stays 20.
void TraversalSession::retireAuxiliarySockets(std::optional<std::int64_t> keeping) {
    auto& s = state();
    // Counts are saved before the entries are erased, as they can't be read from the map
    // afterwards. The erasure in turn keeps a later call from adding the same socket again.
    for (const auto& [index, io] : s.auxiliaryIO)
        if (index != keeping) s.retiredDatagrams += io.statistics();
    s.auxiliary->retire(keeping);
    std::erase_if(s.auxiliaryIO, [&](const auto& entry) { return entry.first != keeping; });
}

std::optional<TraversalEndpoint> TraversalSession::selectedNetworkEndpoint() const {
    auto& s = state();
    if (!s.paths.selected) return std::nullopt;
    const auto* io = datagramSocket(s.paths.selected->socket);
    if (!io) return s.paths.selected->endpoint;
    return io->networkEndpoint(s.paths.selected->endpoint);
}

// Absent means no path is selected; unknown means one is, but its socket can no longer be found to
// ask.
std::optional<PeerRouteKind> TraversalSession::selectedRouteKind() const {
    auto& s = state();
    if (!s.paths.selected) return std::nullopt;
    const auto* io = datagramSocket(s.paths.selected->socket);
    if (!io) return PeerRouteKind::unknown;
    return io->route(s.paths.selected->endpoint);
}

}  // namespace vantely
