#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

// Which carrier the byte stream uses, and what the tunnel's owner is told.
// A switch between two measured direct carriers needs both a 5 ms and a 25 %
// advantage, three TCP samples and a selection at least 2 s old, so the
// stream does not flap between carriers of similar speed; the relay gives way
// at once. The hold and the margin are the path set's, so a carrier
// switch is as hard to earn as a path switch. A report goes out only when
// something the owner sees changed.

namespace vantely {

namespace {

/// TCP round trips measured before a switch between direct carriers.
constexpr std::int64_t tcpSamplesNeeded = 3;

}  // namespace

void TraversalSession::chooseCarrier() {
    auto& s = state();
    std::optional<Duration> udp;
    if (s.quicReady && s.paths.selected) udp = smoothedRTT(*s.paths.selected);
    const auto previous = s.selectedCarrier;
    if (!s.tcpRTT) {
        s.selectedCarrier = udp ? Carrier::udp : Carrier::relay;
    } else if (!udp) {
        s.selectedCarrier = Carrier::tcp;
    } else if (s.selectedCarrier == Carrier::relay) {
        s.selectedCarrier = Carrier::udp;
    } else if (now() - s.carrierSelectedAt >= TraversalTimings::selectionHold && s.tcpSamples >= tcpSamplesNeeded) {
        if (TraversalPaths::clearlyFaster(*s.tcpRTT, *udp))
            s.selectedCarrier = Carrier::tcp;
        else if (TraversalPaths::clearlyFaster(*udp, *s.tcpRTT))
            s.selectedCarrier = Carrier::udp;
    }
    if (s.selectedCarrier != previous) s.carrierSelectedAt = now();
}

void TraversalSession::reportPath() {
    auto& s = state();
    const auto route = selectedRouteKind();
    const auto networkEndpoint = selectedNetworkEndpoint();
    if (lifetime->isClosed()) return;
    const bool changed =
        s.paths.selected != s.reportedPath || route != s.reportedRoute || networkEndpoint != s.reportedNetworkEndpoint;
    std::optional<PeerRouteKind> tcpRoute;
    if (s.tcp) tcpRoute = s.tcp->connection()->benchmarkSnapshot().route;
    const auto previous = s.selectedCarrier;
    chooseCarrier();
    const bool tcpRouteChanged = s.selectedCarrier == Carrier::tcp && tcpRoute != s.reportedTCPRoute;
    if (!changed && s.selectedCarrier == previous && !tcpRouteChanged) return;

    s.reportedTCPRoute = tcpRoute;
    const bool samePath = s.paths.selected == s.reportedPath;
    s.reportedPath = s.paths.selected;
    s.reportedRoute = route;
    s.reportedNetworkEndpoint = networkEndpoint;
    if (s.byteStream) s.byteStream->select(s.selectedCarrier, s.selectedCarrier == Carrier::udp && !samePath);
    if (!samePath) ++s.metrics.pathChanges;

    const auto validation = s.paths.selected ? s.paths.validated.find(*s.paths.selected) : s.paths.validated.end();
    if (s.selectedCarrier == Carrier::udp && validation != s.paths.validated.end()) {
        const auto path = *s.paths.selected;
        const auto roundTrip = validation->second.rtt;
        // The winning path's socket stays; the prediction and the sockets
        // that lost are done with.
        s.prediction.reset();
        s.predictionMessage.reset();
        retireAuxiliarySockets(path.socket);
        auto onAnotherAuxiliary = [&](const TraversalPath& candidate) {
            return candidate.socket != 0 && candidate.socket != path.socket;
        };
        std::erase_if(s.paths.validated, [&](const auto& entry) { return onAnotherAuxiliary(entry.first); });
        std::erase_if(s.paths.pending, [&](const auto& entry) { return onAnotherAuxiliary(entry.second.path); });
        s.onPath({PeerCarriagePath::DirectUDP{networkEndpoint ? networkEndpoint->address : path.endpoint.address,
                                              path.endpoint.port, roundTrip, route.value_or(PeerRouteKind::unknown)}});
    } else if (s.selectedCarrier == Carrier::tcp && s.tcp) {
        s.onPath({PeerCarriagePath::DirectTCP{tcpRoute.value_or(PeerRouteKind::unknown)}});
    } else {
        s.onPath({PeerCarriagePath::Relay{}});
    }
    recordMetrics();
}

}  // namespace vantely
