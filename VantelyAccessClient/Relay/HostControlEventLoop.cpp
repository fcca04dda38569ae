/*
 * Takes the connection's queued events one at a time and turns them into steps of the presence,
 * calls to the offer handler or liveness checks. The receive, ping and source refresh loops only
 * post events, so the order of the queue decides the order in which the presence state changes.
 * Messages and pongs move the time of last activity forward, and a ping tick measures the silence
 * against it. The presence reaches the connection through callbacks built at construction, which
 * must therefore come after the accepted `ready`. The loop ends by throwing, and that ends the
 * whole run.
 */
#include "VantelyAccessClient/Relay/HostControlEventLoop.hpp"

#include <string>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Relay/HostControlTimings.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
namespace events = host_control_events;

/// Reports the end of a source wait unless the wait is called off first;
/// holds the connection weakly.
asio::awaitable<void> expireSourceWait(std::weak_ptr<HostControlConnection> connection, runtime::Clock clock,
                                       UUID id) {
    auto sleeping = clock.sleep(HostControlTimings::sourceWaitLimit);
    co_await std::move(sleeping);
    HostControlConnection::Private::postTo(connection, events::SourceWaitExpired{id});
}

}  // namespace

// Members initialise in the order the class declares them, and presenceEnvironment() reads
// connection_, so presence_ has to stay declared after it.
HostControlEventLoop::HostControlEventLoop(HostControlConnection::Private& connection,
                                           HostControlConnection::OnOffer onOffer, runtime::ContinuousInstant began)
    : connection_(connection),
      onOffer_(std::move(onOffer)),
      lastActivity_(began),
      presence_(presenceEnvironment()) {}

HostControlPresence::Environment HostControlEventLoop::presenceEnvironment() {
    HostControlConnection::Private& connection = connection_;
    // A copy taken once: what `ready` granted for carriers and sources stays fixed for this loop,
    // whereas tick() reads the lease's expiry afresh.
    auto granted = connection.registered();
    HostControlPresence::Environment environment;
    environment.request = connection.request;
    environment.leaseID = connection.leaseID;
    environment.signer = connection.signer;
    environment.carriers = granted.carriers;
    environment.additionalSources = granted.additionalSources;
    // The callbacks hold the connection by reference, so neither the presence nor a copy of its
    // environment may outlive the connection.
    environment.sendHeartbeat = [&connection](SignedPairing<RendezvousRequest> heartbeat) {
        return connection.sendCanonical(
            [heartbeat = std::move(heartbeat)] { return PairingCrypto::canonicalJSON(heartbeat); });
    };
    environment.currentCandidates = [&connection] { return connection.candidatesNow(); };
    environment.pendingSourcePlans = [&connection] { return connection.pendingPlans(); };
    environment.discovery = [&connection] { return connection.sourceDiscovery.snapshot(); };
    environment.requestSourceRefresh = [&connection] { connection.sourceRefresh.yield(std::monostate{}); };
    // Unlike the other callbacks, this one starts a task of its own, which may still be sleeping
    // when the connection goes; hence the weak pointer it is given.
    environment.startSourceWait = [&connection](UUID id) {
        return runtime::spawn(connection.options.executor,
                              expireSourceWait(connection.self, connection.options.clock, id));
    };
    environment.signalChanged = [&connection] { connection.post(events::Changed{}); };
    environment.wallSeconds = connection.options.wallSeconds;
    environment.clock = connection.options.clock;
    return environment;
}

asio::awaitable<void> HostControlEventLoop::run() {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    try {
        // Comes before the first next(), so that the first heartbeat takes the same path through
        // changed() as later ones, source wait included.
        presence_.begin();
        for (;;) {
            std::optional<events::Event> event = co_await connection_.events.next();
            if (!event) throw PeerTLSFailure(PeerTLSError::closed);
            // Cancelling the run also closes the connection, so testing the token first reports a
            // cancellation where the next test would report `closed`. Both tests drop an event
            // that was still buffered when the end came.
            if (token.isCancelled()) runtime::throwTaskCancellation();
            if (connection_.isClosed()) throw PeerTLSFailure(PeerTLSError::closed);
            co_await handle(std::move(*event));
        }
    } catch (...) {
        // The loop above has no normal exit, so this handler sees each way it can end.
        presence_.cancelSourceWait();
        throw;
    }
}

asio::awaitable<void> HostControlEventLoop::handle(events::Event event) {
    if (auto* wire = std::get_if<events::Wire>(&event)) {
        // Stamped before the message is handled, so the time an offer handler takes counts towards
        // the silence measured at the next tick.
        lastActivity_ = connection_.options.clock.now();
        co_await handleWire(std::move(wire->event));
    } else if (std::holds_alternative<events::Ping>(event)) {
        co_await tick();
    } else if (std::holds_alternative<events::Pong>(event)) {
        lastActivity_ = connection_.options.clock.now();
        co_await presence_.retry();
    } else if (std::holds_alternative<events::Changed>(event)) {
        co_await presence_.changed();
    } else if (auto* finished = std::get_if<events::SourcesFinished>(&event)) {
        co_await presence_.sourcesFinished(finished->observed);
    } else if (auto* expired = std::get_if<events::SourceWaitExpired>(&event)) {
        co_await presence_.sourceWaitExpired(expired->id);
    }
}

asio::awaitable<void> HostControlEventLoop::handleWire(HostControlEvent event) {
    if (auto* published = std::get_if<HostControlEvent::Published>(&event.value)) {
        // Throws when the message matches no heartbeat in flight, so present() is released only
        // after a matching acknowledgement. Swapping this with the resume below would lose that.
        co_await presence_.published(published->value);
        connection_.presence.resume();
    } else if (auto* offer = std::get_if<HostControlEvent::Offer>(&event.value)) {
        auto offering = onOffer_(std::move(offer->value));
        co_await std::move(offering);
        co_await presence_.retry();
    } else if (std::holds_alternative<HostControlEvent::Refresh>(event.value)) {
        co_await presence_.changed();
    } else {
        // `ready` and `sourceObserved` belong to the handshake and the probes only.
        fail(PairingError::invalidProof);
    }
}

asio::awaitable<void> HostControlEventLoop::tick() {
    runtime::ContinuousInstant now = connection_.options.clock.now();
    auto expires = connection_.registered().expires;
    // The limit itself already counts as silence: with 90 s and a last message at second 10, a
    // tick at second 99 passes and one at second 100 fails.
    bool heard = now - lastActivity_ < HostControlTimings::silenceLimit;
    // A registration without an expiry counts as having no lease and fails the check.
    bool leased = expires && now < *expires;
    // Pongs alone must not keep a presence alive whose heartbeat the service
    // never acknowledged: every later heartbeat would wait behind it.
    auto inFlightSince = presence_.heartbeatInFlightSince();
    bool acknowledging = !inFlightSince || now - *inFlightSince < HostControlTimings::silenceLimit;
    if (!heard || !leased || !acknowledging) throw PeerTLSFailure(PeerTLSError::timedOut);
    co_await connection_.socket->sendText(std::string(host_control::pingText));
    co_await presence_.retry();
}

}  // namespace vantely
