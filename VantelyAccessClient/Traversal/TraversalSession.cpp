/*
 * Builds a session and arranges its teardown. The constructor makes the state, which opens the
 * primary socket and generates the keys; create() then puts the relay stream in its slot and
 * registers closers with the lifetime. These reach the resources through shared handles, not
 * through the session. spawnLoop() turns a member coroutine into a task of the lifetime that runs
 * on the session's strand.
 */
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// The primary socket: the configuration's factory, else a dual-stack UDP
/// socket on ::1 (loopback operation) or on every address.
TraversalDatagramIO openPrimarySocket(const TraversalConfiguration& configuration) {
    // The argument is false for the primary socket and true for an auxiliary one.
    if (configuration.makeDatagram) return configuration.makeDatagram(false);
    return TraversalDatagramIO::open(configuration.allowLoopback, TraversalSession::primaryBufferSize);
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
    // failed above left it to the caller. Nothing else holds the session
    // yet, so its state is touched here off the strand.
    State& state = *session->state_;
    // The slot is filled before its closer is registered, because a lifetime that is already
    // closed closes everything at once and must find the stream there.
    state.relayOwner->replace(state.wire);
    session->registerClosers();
    return session;
}

// The socket is opened from the member, through this->configuration, because the parameter has
// been moved from by then; configuration must therefore stay declared before socket. Each resource
// slot is given the function that closes its kind of content, such as a generation's lifetime or a
// monitor. The TLS identity and the X25519 agreement key are generated anew for each session. If
// opening the socket throws, no session comes into being.
TraversalSession::State::State(OpaqueRelayStream wire, TraversalConfiguration configuration, PathObserver onPath,
                               const Environment& environment)
    : wire(std::move(wire)),
      relayOwner(std::make_shared<TraversalResourceSlot<OpaqueRelayStream>>(
          [](OpaqueRelayStream& stream) { stream.close(); })),
      configuration(std::move(configuration)),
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
      diagnosticID(UUID::random()) {
    // After the signal streams exist (they are declared last).
    reliableRelay = std::make_shared<TraversalRelaySend>([signals = signals] { signals.signal(); });
}

// Members are initialized in the order the class declares them. clock_ has to stay after state_,
// since State reads environment.clock for its first timestamps and clock_ then moves it out.
TraversalSession::TraversalSession(OpaqueRelayStream wire, UUID sessionID, RelayRole role, PairingSigner signer,
                                   PairingDevice peer, TraversalConfiguration configuration,
                                   std::shared_ptr<TraversalLifetime> lifetime, PathObserver onPath,
                                   Environment environment)
    : sessionID(sessionID),
      role(role),
      signer(std::move(signer)),
      peer(std::move(peer)),
      lifetime(std::move(lifetime)),
      state_(std::make_unique<State>(std::move(wire), std::move(configuration), std::move(onPath), environment)),
      actor_(environment.executor),
      clock_(std::move(environment.clock)) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs State to be a
// complete type.
TraversalSession::~TraversalSession() = default;

void TraversalSession::registerClosers() {
    // Each closer holds what it closes, never the session: the lifetime must
    // not keep the session alive. Called by create(), before anything else
    // holds the session.
    const State& state = *state_;
    // Capturing the slot and not its present content means that a relay stream or QUIC generation
    // put in later is covered by the same closer.
    lifetime->addCloser([slot = state.relayOwner] { slot->close(); });
    lifetime->addCloser([slot = state.quicOwner] { slot->close(); });
    lifetime->addCloser([close = state.socket.close] { close(); });
    lifetime->addCloser(
        [read = state.relayReadSignals, recovery = state.relayRecoverySignals, quic = state.quicRecoverySignals] {
            read.finish();
            recovery.finish();
            quic.finish();
        });
    lifetime->addCloser([slot = state.monitor] { slot->close(); });
    // The queue already exists here, as the body of State's constructor makes it.
    lifetime->addCloser([queue = state.reliableRelay] { queue->close(); });
    lifetime->addCloser([pool = state.auxiliary] { pool->close(); });
    lifetime->addCloser([stream = state.signals] { stream.finish(); });
    lifetime->addCloser([stream = state.discoverySignals] { stream.finish(); });
}

void TraversalSession::spawnLoop(asio::awaitable<void> (TraversalSession::*loop)()) {
    // Unlike a closer, this task holds the session itself, which therefore lives at least as long
    // as the loop runs. shared_from_this() needs a shared pointer that already owns the session,
    // so the constructor cannot spawn loops.
    lifetime->spawn([self = shared_from_this(), loop]() -> asio::awaitable<void> {
        // The inner lambda borrows self by reference and relies on this co_await: the outer
        // coroutine stays suspended until the loop has ended.
        co_await self->actor_.run([&self, loop] { return ((*self).*loop)(); });
    });
}

}  // namespace vantely
