#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <chrono>

#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"

// The candidates the session advertises and accepts, and what a change of
// network does: the first path the monitor reports only wakes discovery;
// every later change also throws away what discovery learnt on the old
// network (checks, validated paths, STUN answers, NAT samples, auxiliary
// sockets, the prediction), keeping candidates, mappings and carriers.

namespace vantely {

namespace {

constexpr TraversalSession::Duration discoveryInterval = std::chrono::seconds(15);

std::vector<TraversalEndpoint> gatherLocalCandidates(const TraversalConfiguration& configuration,
                                                     std::uint16_t port) {
    if (!configuration.advertiseLocalCandidates) return {};
    if (configuration.localCandidateProvider) return configuration.localCandidateProvider(port);
    if (configuration.allowLoopback) return {TraversalEndpoint{"::1", port}};
    return localInterfaceAddresses(port, /*allowLoopback=*/false);
}

}  // namespace

void TraversalSession::refreshLocalCandidates() { localCandidates = gatherLocalCandidates(configuration, socket.port); }

bool TraversalSession::acceptsRemoteCandidates(const std::vector<TraversalEndpoint>& candidates) const {
    return isAcceptableCandidateList(candidates, configuration.allowLoopback);
}

void TraversalSession::networkPathChanged(const net::NetworkPath& path) {
    if (lifetime->isClosed() || networkPath == path) return;
    if (networkPath) resetDiscovery();
    networkPath = path;
    discoverySignals.signal();
}

void TraversalSession::resetDiscovery() {
    if (lifetime->isClosed() || !directAvailable) return;
    socket.networkChanged();
    paths.pending.clear();
    paths.validated.clear();
    paths.reselect(now());
    reflexive.clear();
    bindings.clear();
    localNAT = {};
    bindingSamples.clear();
    bindingRound = UUID::random();
    retireAuxiliarySockets(std::nullopt);
    huntPending.clear();
    prediction.reset();
    predictionMessage.reset();
    reportPath();
    discoverySignals.signal();
}

runtime::asio::awaitable<void> TraversalSession::runDiscoveryTicker(runtime::SignalStream discovery,
                                                                    runtime::Clock clock) {
    for (;;) {
        discovery.signal();
        co_await clock.sleep(discoveryInterval);
    }
}

std::optional<TraversalSession::Duration> TraversalSession::smoothedRTT(const TraversalPath& path) const {
    auto found = paths.validated.find(path);
    if (found == paths.validated.end()) return std::nullopt;
    return found->second.smoothedRTT;
}

}  // namespace vantely
