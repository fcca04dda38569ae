#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

// Which carrier the byte stream uses, and what the tunnel's owner is told.
// A switch between two measured direct carriers needs both a 5 ms and a 25 %
// advantage, three TCP samples and a selection at least 2 s old, so the
// stream does not flap between carriers of similar speed; the relay gives way
// at once. The hold and the margin are the path set's own, so a carrier
// switch is as hard to earn as a path switch. A report goes out only when
// something the owner sees changed.

namespace vantely {

namespace {

/// TCP round trips measured before a switch between direct carriers.
constexpr std::int64_t tcpSamplesNeeded = 3;

}  // namespace

void TraversalSession::chooseCarrier() {
    std::optional<Duration> udp;
    if (quicReady && paths.selected) udp = smoothedRTT(*paths.selected);
    const auto previous = selectedCarrier;
    if (!tcpRTT) {
        selectedCarrier = udp ? Carrier::udp : Carrier::relay;
    } else if (!udp) {
        selectedCarrier = Carrier::tcp;
    } else if (selectedCarrier == Carrier::relay) {
        selectedCarrier = Carrier::udp;
    } else if (now() - carrierSelectedAt >= TraversalPaths::selectionHold && tcpSamples >= tcpSamplesNeeded) {
        if (TraversalPaths::clearlyFaster(*tcpRTT, *udp))
            selectedCarrier = Carrier::tcp;
        else if (TraversalPaths::clearlyFaster(*udp, *tcpRTT))
            selectedCarrier = Carrier::udp;
    }
    if (selectedCarrier != previous) carrierSelectedAt = now();
}

void TraversalSession::reportPath() {
    const auto route = selectedRouteKind();
    const auto networkEndpoint = selectedNetworkEndpoint();
    if (lifetime->isClosed()) return;
    const bool changed =
        paths.selected != reportedPath || route != reportedRoute || networkEndpoint != reportedNetworkEndpoint;
    std::optional<PeerRouteKind> tcpRoute;
    if (tcp) tcpRoute = tcp->connection()->benchmarkSnapshot().route;
    const auto previous = selectedCarrier;
    chooseCarrier();
    const bool tcpRouteChanged = selectedCarrier == Carrier::tcp && tcpRoute != reportedTCPRoute;
    if (!changed && selectedCarrier == previous && !tcpRouteChanged) return;

    reportedTCPRoute = tcpRoute;
    const bool samePath = paths.selected == reportedPath;
    reportedPath = paths.selected;
    reportedRoute = route;
    reportedNetworkEndpoint = networkEndpoint;
    if (byteStream) byteStream->select(selectedCarrier, selectedCarrier == Carrier::udp && !samePath);
    if (!samePath) ++metrics.pathChanges;

    const auto validation = paths.selected ? paths.validated.find(*paths.selected) : paths.validated.end();
    if (selectedCarrier == Carrier::udp && validation != paths.validated.end()) {
        const auto path = *paths.selected;
        const auto roundTrip = validation->second.rtt;
        // The winning path's socket stays; the prediction and the sockets
        // that lost are done with.
        prediction.reset();
        predictionMessage.reset();
        retireAuxiliarySockets(path.socket);
        auto onAnotherAuxiliary = [&](const TraversalPath& candidate) {
            return candidate.socket != 0 && candidate.socket != path.socket;
        };
        std::erase_if(paths.validated, [&](const auto& entry) { return onAnotherAuxiliary(entry.first); });
        std::erase_if(paths.pending, [&](const auto& entry) { return onAnotherAuxiliary(entry.second.path); });
        onPath({PeerCarriagePath::DirectUDP{networkEndpoint ? networkEndpoint->address : path.endpoint.address,
                                            path.endpoint.port, roundTrip, route.value_or(PeerRouteKind::unknown)}});
    } else if (selectedCarrier == Carrier::tcp && tcp) {
        onPath({PeerCarriagePath::DirectTCP{tcpRoute.value_or(PeerRouteKind::unknown)}});
    } else {
        onPath({PeerCarriagePath::Relay{}});
    }
    recordMetrics();
}

}  // namespace vantely
