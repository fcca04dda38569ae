#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// The primary socket: the configuration's factory, else a dual-stack UDP
/// socket on ::1 (loopback operation) or on every address.
TraversalDatagramIO openPrimarySocket(const TraversalConfiguration& configuration) {
    if (configuration.makeDatagram) return configuration.makeDatagram(false);
    auto socket = TraversalDatagramSocket::open(configuration.allowLoopback, TraversalSession::primaryBufferSize);
    return TraversalDatagramIO::over(std::move(socket));
}

}  // namespace

TraversalSession::Environment TraversalSession::Environment::standard() {
    return Environment{traversalExecutor(), runtime::Clock::continuous()};
}

std::shared_ptr<TraversalSession> TraversalSession::create(OpaqueRelayStream wire, UUID sessionID, RelayRole role,
                                                           PairingSigner signer, PairingDevice peer,
                                                           TraversalConfiguration configuration,
                                                           std::shared_ptr<TraversalLifetime> lifetime,
                                                           PathObserver onPath, Environment environment) {
    auto session = std::make_shared<TraversalSession>(std::move(wire), sessionID, role, std::move(signer),
                                                      std::move(peer), std::move(configuration), std::move(lifetime),
                                                      std::move(onPath), std::move(environment));
    // Only now does the session own the relay stream: a construction that
    // failed above left it to the caller.
    session->relayOwner->replace(session->wire);
    session->registerClosers();
    return session;
}

TraversalSession::TraversalSession(OpaqueRelayStream wire, UUID sessionID, RelayRole role, PairingSigner signer,
                                   PairingDevice peer, TraversalConfiguration configuration,
                                   std::shared_ptr<TraversalLifetime> lifetime, PathObserver onPath,
                                   Environment environment)
    : wire(std::move(wire)),
      relayOwner(std::make_shared<TraversalResourceSlot<OpaqueRelayStream>>(
          [](OpaqueRelayStream& stream) { stream.close(); })),
      sessionID(sessionID),
      role(role),
      signer(std::move(signer)),
      peer(std::move(peer)),
      configuration(std::move(configuration)),
      lifetime(std::move(lifetime)),
      onPath(std::move(onPath)),
      socket(openPrimarySocket(this->configuration)),
      auxiliary(std::make_shared<TraversalAuxiliarySockets>(environment.executor)),
      quicOwner(std::make_shared<TraversalResourceSlot<std::shared_ptr<TraversalQUICGeneration>>>(
          [](std::shared_ptr<TraversalQUICGeneration>& generation) { generation->lifetime->close(); })),
      monitor(std::make_shared<TraversalResourceSlot<std::shared_ptr<net::PathMonitor>>>(
          [](std::shared_ptr<net::PathMonitor>& monitor) { monitor->cancel(); })),
      identity(std::make_shared<const PeerTLSIdentity>(crypto::P256PrivateKey::generate())),
      tcpOwner(std::make_shared<TraversalResourceSlot<std::shared_ptr<TraversalTCPCarrier>>>(
          [](std::shared_ptr<TraversalTCPCarrier>& carrier) { carrier->close(); })),
      carrierSelectedAt(environment.clock.now()),
      agreement(crypto::X25519PrivateKey::generate()),
      bindingRound(UUID::random()),
      localNATObserved(environment.clock.now()),
      diagnosticID(UUID::random()),
      actor_(environment.executor),
      clock_(std::move(environment.clock)) {
    // After the signal streams exist (they are declared last).
    reliableRelay = std::make_shared<TraversalRelaySend>([signals = signals] { signals.signal(); });
}

void TraversalSession::registerClosers() {
    // Each closer holds what it closes, never the session: the lifetime must
    // not keep the session alive.
    lifetime->addCloser([slot = relayOwner] { slot->close(); });
    lifetime->addCloser([slot = quicOwner] { slot->close(); });
    lifetime->addCloser([close = socket.close] { close(); });
    lifetime->addCloser([read = relayReadSignals, recovery = relayRecoverySignals, quic = quicRecoverySignals] {
        read.finish();
        recovery.finish();
        quic.finish();
    });
    lifetime->addCloser([slot = monitor] { slot->close(); });
    lifetime->addCloser([queue = reliableRelay] { queue->close(); });
    lifetime->addCloser([pool = auxiliary] { pool->close(); });
    lifetime->addCloser([stream = signals] { stream.finish(); });
    lifetime->addCloser([stream = discoverySignals] { stream.finish(); });
}

void TraversalSession::spawnLoop(asio::awaitable<void> (TraversalSession::*loop)()) {
    lifetime->spawn([self = shared_from_this(), loop]() -> asio::awaitable<void> {
        co_await self->actor_.run([&self, loop] { return ((*self).*loop)(); });
    });
}

}  // namespace vantely
