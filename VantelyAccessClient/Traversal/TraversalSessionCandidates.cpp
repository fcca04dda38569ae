#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

// The candidates the session advertises and accepts, and what a change of
// network does: the first path the monitor reports only wakes discovery;
// every later change also throws away what discovery learnt on the old
// network (checks, validated paths, STUN answers, NAT samples, auxiliary
// sockets, the prediction), keeping candidates, mappings and carriers.

namespace vantely {

namespace {

std::vector<TraversalEndpoint> gatherLocalCandidates(const TraversalConfiguration& configuration,
                                                     std::uint16_t port) {
    if (!configuration.advertiseLocalCandidates) return {};
    if (configuration.localCandidateProvider) return configuration.localCandidateProvider(port);
    if (configuration.allowLoopback) return {TraversalEndpoint{"::1", port}};
    return localInterfaceAddresses(port, /*allowLoopback=*/false);
}

}  // namespace

void TraversalSession::refreshLocalCandidates() {
    auto& s = state();
    s.localCandidates = gatherLocalCandidates(s.configuration, s.socket.port);
}

bool TraversalSession::acceptsRemoteCandidates(const std::vector<TraversalEndpoint>& candidates) const {
    auto& s = state();
    return isAcceptableCandidateList(candidates, s.configuration.allowLoopback);
}

void TraversalSession::networkPathChanged(const net::NetworkPath& path) {
    auto& s = state();
    if (lifetime->isClosed() || s.networkPath == path) return;
    if (s.networkPath) resetDiscovery();
    s.networkPath = path;
    s.discoverySignals.signal();
}

void TraversalSession::resetDiscovery() {
    auto& s = state();
    if (lifetime->isClosed() || !s.directAvailable) return;
    s.socket.networkChanged();
    s.paths.pending.clear();
    s.paths.validated.clear();
    s.paths.reselect(now());
    s.reflexive.clear();
    s.bindings.clear();
    s.localNAT = {};
    s.bindingSamples.clear();
    s.bindingRound = UUID::random();
    retireAuxiliarySockets(std::nullopt);
    s.huntPending.clear();
    s.prediction.reset();
    s.predictionMessage.reset();
    reportPath();
    s.discoverySignals.signal();
}

runtime::asio::awaitable<void> TraversalSession::runDiscoveryTicker(runtime::SignalStream discovery,
                                                                    runtime::Clock clock) {
    for (;;) {
        discovery.signal();
        co_await clock.sleep(TraversalTimings::discoveryInterval);
    }
}

std::optional<TraversalSession::Duration> TraversalSession::smoothedRTT(const TraversalPath& path) const {
    auto& s = state();
    auto found = s.paths.validated.find(path);
    if (found == s.paths.validated.end()) return std::nullopt;
    return found->second.smoothedRTT;
}

}  // namespace vantely
