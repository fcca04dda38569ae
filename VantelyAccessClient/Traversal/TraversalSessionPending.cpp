// TEMPORARY: stand-ins so every tree links while the operations are built in
// parallel. Each builder deletes the lines of its own group (keep the marker
// lines). This file is removed when the groups are merged.
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayMessage.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace asio = runtime::asio;

// ==== group relay (reader, dispatch, writer) ====
asio::awaitable<void> TraversalSession::runRelayReader() { co_return; }
void TraversalSession::dispatchRelayMessage(ByteView) {}
void TraversalSession::relayLost(std::uint64_t) {}
asio::awaitable<void> TraversalSession::runRelayWriter() { co_return; }
TraversalRelayMessageKind classifyRelayMessage(ByteView) { return TraversalRelayMessageKind::control; }
std::uint64_t bigEndianInteger(ByteView) { return 0; }
// ==== end group relay ====

// ==== group quic (generations, pump, carriers, direct loss, stream reader) ====
// ==== end group quic ====

// ==== group start (start, tunnel) ====
asio::awaitable<OpaqueRelayStream> TraversalSession::start() { throw PeerTLSFailure(PeerTLSError::closed); }
std::shared_ptr<AdaptivePeerTunnel> AdaptivePeerTunnel::create(OpaqueRelayStream wire, UUID sessionID,
                                                               RelayRole role, PairingSigner signer,
                                                               PairingDevice peer,
                                                               TraversalConfiguration configuration,
                                                               TraversalSession::PathObserver onPath,
                                                               TraversalSession::Environment environment) {
    auto lifetime = std::make_shared<TraversalLifetime>(environment.executor);
    auto session = TraversalSession::create(std::move(wire), sessionID, role, std::move(signer), std::move(peer),
                                            std::move(configuration), lifetime, std::move(onPath),
                                            std::move(environment));
    return std::make_shared<AdaptivePeerTunnel>(lifetime, session);
}
AdaptivePeerTunnel::AdaptivePeerTunnel(std::shared_ptr<TraversalLifetime> lifetime,
                                       std::shared_ptr<TraversalSession> session)
    : lifetime(std::move(lifetime)), session(std::move(session)) {}
AdaptivePeerTunnel::~AdaptivePeerTunnel() { close(); }
asio::awaitable<OpaqueRelayStream> AdaptivePeerTunnel::start() { return session->start(); }
void AdaptivePeerTunnel::close() { lifetime->close(); }
asio::awaitable<NetworkBenchmarkSnapshot> AdaptivePeerTunnel::benchmarkSnapshot() {
    co_return NetworkBenchmarkSnapshot::ofThisMachine();
}
// ==== end group start ====

// ==== group recovery (relay recovery, replacement, transmit) ====
asio::awaitable<void> TraversalSession::runRelayRecovery() { co_return; }
asio::awaitable<void> TraversalSession::replaceRelay(TraversalRelayReplacement) { co_return; }
asio::awaitable<void> TraversalSession::runRelayTransmit(std::weak_ptr<TraversalSession>,
                                                         std::shared_ptr<TraversalByteStream>) {
    co_return;
}
// ==== end group recovery ====

// ==== group paths (metrics, carrier choice, candidates) ====
void TraversalSession::networkPathChanged(const net::NetworkPath&) {}
void TraversalSession::resetDiscovery() {}
bool TraversalSession::acceptsRemoteCandidates(const std::vector<TraversalEndpoint>& candidates) const {
    return isAcceptableCandidateList(candidates, configuration.allowLoopback);
}
void TraversalSession::refreshLocalCandidates() {}
std::optional<TraversalSession::Duration> TraversalSession::smoothedRTT(const TraversalPath&) const {
    return std::nullopt;
}
void TraversalSession::reportPath() {}
void TraversalSession::chooseCarrier() {}
asio::awaitable<void> TraversalSession::runDiscoveryTicker(runtime::SignalStream, runtime::Clock) { co_return; }
void TraversalSession::retireAuxiliarySockets(std::optional<std::int64_t>) {}
void TraversalSession::recordMetrics() {}
NetworkBenchmarkSnapshot TraversalSession::benchmarkSnapshot() { return NetworkBenchmarkSnapshot::ofThisMachine(); }
std::optional<TraversalEndpoint> TraversalSession::selectedNetworkEndpoint() const { return std::nullopt; }
std::optional<PeerRouteKind> TraversalSession::selectedRouteKind() const { return std::nullopt; }
// ==== end group paths ====

}  // namespace vantely
