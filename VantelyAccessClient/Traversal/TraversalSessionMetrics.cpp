#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <algorithm>
#include <chrono>

#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"

// The session's metrics, its benchmark snapshot and the socket helpers they
// share: the counters are kept where events happen; here the derived fields
// are refreshed from the session's state and recorded.

namespace vantely {

namespace {

/// The primary socket, the retired ones and every live auxiliary one, so
/// retiring a socket never makes a total go down.
TraversalDatagramStatistics socketTotals(const TraversalSession& session) {
    auto totals = session.retiredDatagrams;
    totals += session.socket.statistics();
    for (const auto& [index, io] : session.auxiliaryIO) totals += io.statistics();
    return totals;
}

std::int64_t wholeMicroseconds(TraversalSession::Duration duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

/// Whether a NAT mapped one socket to more than one public endpoint; unknown
/// below two samples.
std::optional<bool> mappingVaries(const TraversalNATProfile& profile) {
    if (profile.samples.size() < 2) return std::nullopt;
    const auto& first = profile.samples.front();
    return std::any_of(profile.samples.begin(), profile.samples.end(),
                       [&](const TraversalEndpoint& sample) { return sample != first; });
}

std::optional<PeerRouteKind> tcpCarrierRoute(const TraversalSession& session) {
    if (!session.tcp) return std::nullopt;
    return session.tcp->connection()->benchmarkSnapshot().route;
}

/// The fields of the selected direct carrier; all absent on the relay.
void refreshDirectFields(TraversalSession& session) {
    auto& metrics = session.metrics;
    metrics.directUsesNAT64.reset();
    metrics.directNetworkFamily.reset();
    metrics.directRoute.reset();
    metrics.roundTripMicroseconds.reset();
    const auto& selected = session.paths.selected;
    switch (session.selectedCarrier) {
    case TraversalSession::Carrier::udp:
        if (selected) {
            auto networkEndpoint = session.selectedNetworkEndpoint();
            metrics.directUsesNAT64 = networkEndpoint != selected->endpoint;
            if (networkEndpoint) metrics.directNetworkFamily = addressFamilyOfLiteral(networkEndpoint->address);
            if (auto rtt = session.smoothedRTT(*selected)) metrics.roundTripMicroseconds = wholeMicroseconds(*rtt);
        }
        metrics.directRoute = session.selectedRouteKind();
        break;
    case TraversalSession::Carrier::tcp:
        metrics.directRoute = tcpCarrierRoute(session);
        if (session.tcpRTT) metrics.roundTripMicroseconds = wholeMicroseconds(*session.tcpRTT);
        break;
    case TraversalSession::Carrier::relay:
        break;
    }
}

void refreshMetrics(TraversalSession& session) {
    auto& metrics = session.metrics;
    metrics.direct = session.selectedCarrier != TraversalSession::Carrier::relay;
    metrics.carrier = std::string(caseName(session.selectedCarrier));
    metrics.relayGeneration = session.relayEpoch;
    metrics.quicGeneration = session.quicEpoch;
    metrics.tcpGeneration = session.tcpEpoch;
    refreshDirectFields(session);
    metrics.tunnelInterfacePresent = tunnelInterfacePresent();
    metrics.localCandidates = static_cast<std::int64_t>(session.localCandidates.size());
    metrics.reflexiveCandidates = static_cast<std::int64_t>(session.reflexive.size());
    metrics.remoteCandidates = static_cast<std::int64_t>(session.paths.candidates.size());
    metrics.mappedCandidates = static_cast<std::int64_t>(session.mapped.size());
    metrics.auxiliarySockets = static_cast<std::int64_t>(session.auxiliaryIO.size());
    auto totals = socketTotals(session);
    metrics.nat64Packets = totals.nat64Packets;
    metrics.datagramSendFailures = totals.sendFailures;
    metrics.datagramSendWouldBlock = totals.sendWouldBlock;
    metrics.datagramNetworkUnavailable = totals.sendNetworkUnavailable;
    metrics.datagramRouteProofDrops = totals.routeProofDrops;
    metrics.datagramReceiveQueueDrops = totals.receiveQueueDrops;
    metrics.localMappingVariesByDestination = mappingVaries(session.localNAT);
    metrics.remoteMappingVariesByDestination = mappingVaries(session.remoteNAT);
}

}  // namespace

void TraversalSession::recordMetrics() {
    if (lifetime->isClosed()) return;
    refreshMetrics(*this);
    AccessDiagnosticEvent::Details details;
    details.traversalMetrics = metrics;
    if (byteStream) details.traversalBuffers = byteStream->bufferMetrics();
    details.networkRoute = metrics.directRoute;
    details.tunnelInterfacePresent = metrics.tunnelInterfacePresent;
    AccessDiagnostics::record(AccessDiagnosticEvent::make(diagnosticID, AccessDiagnosticEvent::Stage::traversal,
                                                          AccessDiagnosticEvent::Outcome::changed, nullptr,
                                                          std::move(details)));
}

NetworkBenchmarkSnapshot TraversalSession::benchmarkSnapshot() {
    recordMetrics();
    auto snapshot = NetworkBenchmarkSnapshot::ofThisMachine();
    if (byteStream) {
        auto counters = byteStream->byteCounters();
        snapshot.buffers = byteStream->bufferMetrics();
        snapshot.relayBytes = counters.relayBytes;
        snapshot.directBytes = counters.directBytes;
    }
    snapshot.traversal = metrics;
    if (paths.selected) snapshot.udpFamily = addressFamilyOfLiteral(paths.selected->endpoint.address);
    snapshot.route = metrics.directRoute;
    snapshot.tunnelInterfacePresent = metrics.tunnelInterfacePresent;
    return snapshot;
}

void TraversalSession::retireAuxiliarySockets(std::optional<std::int64_t> keeping) {
    for (const auto& [index, io] : auxiliaryIO)
        if (index != keeping) retiredDatagrams += io.statistics();
    auxiliary->retire(keeping);
    std::erase_if(auxiliaryIO, [&](const auto& entry) { return entry.first != keeping; });
}

std::optional<TraversalEndpoint> TraversalSession::selectedNetworkEndpoint() const {
    if (!paths.selected) return std::nullopt;
    const auto* io = datagramSocket(paths.selected->socket);
    if (!io) return paths.selected->endpoint;
    return io->networkEndpoint(paths.selected->endpoint);
}

std::optional<PeerRouteKind> TraversalSession::selectedRouteKind() const {
    if (!paths.selected) return std::nullopt;
    const auto* io = datagramSocket(paths.selected->socket);
    if (!io) return PeerRouteKind::unknown;
    return io->route(paths.selected->endpoint);
}

}  // namespace vantely
