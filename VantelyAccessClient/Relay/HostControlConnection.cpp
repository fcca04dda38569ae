/*
 * Registers a host with the service over a control WebSocket and owns the state around that
 * socket. create() checks the address and the open request; start() then runs the handshake:
 * connect, read the challenge, answer with a signed proof, read the ready event. What the service
 * granted is stored under a lock, and later queries work on copies of it. Changes from source
 * discovery and from signalChanged() enter one event stream. Deadline, cancellation, failure, a
 * full stream and the destructor all end in the same close(), which takes effect once.
 */
#include "VantelyAccessClient/Relay/HostControlConnection.hpp"

#include <exception>
#include <functional>
#include <utility>

#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/WebSocketError.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/ServiceSubprotocols.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"
#include "VantelyAccessClient/Relay/HostControlConnectionPrivate.hpp"
#include "VantelyAccessClient/Relay/HostControlTimings.hpp"
#include "VantelyAccessClient/Relay/HostControlURL.hpp"
#include "VantelyAccessClient/Routes/SourceObservation.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

ControlSocketMessage controlMessageOf(const net::http::WebSocketMessage& message) {
    // The text is copied into its own string, so the result does not depend on the lifetime of the
    // socket message.
    return ControlSocketMessage{message.binary ? ControlSocketMessage::Kind::data : ControlSocketMessage::Kind::text,
                                std::string(textOf(message.data))};
}

/// The handshake watchdog: holds the connection weakly, so an abandoned
/// connection is not kept alive by its own deadline.
/// Closes the connection unless it was dropped meanwhile.
std::function<void()> closing(std::weak_ptr<HostControlConnection> connection) {
    // Locking yields a strong pointer that keeps the connection alive while close() runs.
    return [connection] {
        if (auto alive = connection.lock()) alive->close();
    };
}

}  // namespace

// The defaults are the real wall clock, the service host from the process settings as read at this
// moment, and the shared traversal executor.
HostControlOptions::HostControlOptions()
    : wallSeconds(runtime::wallSeconds), serviceHostName(settings::processServiceSettings().serviceHost), executor(traversalExecutor()) {}

// The socket and the source discovery read this->options and this->url because the parameters of
// the same names have been moved from. Members are initialised in declaration order, so url and
// options must stay declared before those two.
HostControlConnection::Private::Private(URL url, SignedPairing<RendezvousRequest> request, UUID leaseID,
                                        PairingSigner signer, SourcePlans sourcePlans, ObserveSource observeSource,
                                        HostCandidateSource candidates, HostControlOptions options)
    : url(std::move(url)),
      request(std::move(request)),
      leaseID(leaseID),
      signer(std::move(signer)),
      sourcePlans(std::move(sourcePlans)),
      observeSource(std::move(observeSource)),
      candidates(std::move(candidates)),
      options(std::move(options)),
      socket(net::http::WebSocketConnection::create(
          this->options.executor, this->url,
          net::http::WebSocketOptions{std::string(service_subprotocol::control), host_control::maximumEventBytes,
                                      std::nullopt, this->options.clock})),
      sourceDiscovery(this->options.clock, this->options.pathWatch) {}

// The answer can be outdated as soon as the lock is released, which is why coroutines ask again
// after a suspension.
bool HostControlConnection::Private::isClosed() const {
    return lifecycle.withLock([](const Lifecycle& state) { return state.closed; });
}

// Returns a copy, so callers read a consistent grant without holding the lock.
HostControlConnection::Private::Registration HostControlConnection::Private::registered() const {
    return registration.withLock([](const Registration& granted) { return granted; });
}

void HostControlConnection::Private::close() {
    // The exchange returns the old flag, so exactly one caller sees false and goes on, even when
    // the deadline, a cancellation and the destructor meet. The teardown itself runs outside the
    // lock.
    bool first = lifecycle.withLock([](Lifecycle& state) { return !std::exchange(state.closed, true); });
    if (!first) return;
    // The socket first: its waiters fail before the streams wake the loops,
    // so no loop ends, and has the others cancelled, while one still waits
    // on the socket (a cancelled wait would cut the closing handshake short).
    // The service sees going away whenever the host ends the connection.
    socket->closeWith(websocket_close::goingAway);
    sourceDiscovery.close();
    events.finish();
    sourceRefresh.finish();
    // Anyone waiting in present() gets the closed error instead of waiting for good.
    presence.fail(std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed)));
}

void HostControlConnection::Private::post(host_control_events::Event event) {
    // An event that the stream drops ends the connection, so no change is lost silently while the
    // connection seems healthy.
    if (events.yield(std::move(event)) == runtime::YieldResult::dropped) close();
}

void HostControlConnection::Private::postTo(const std::weak_ptr<HostControlConnection>& connection,
                                            host_control_events::Event event) {
    // Once the connection is gone the event is simply discarded.
    if (auto alive = connection.lock()) alive->private_->post(std::move(event));
}

// Encodes only after the cancellation and closed checks, so no work is done for a dead connection.
// A message over the registration limit fails with a capacity error before any of it reaches the
// socket.
asio::awaitable<void> HostControlConnection::Private::sendCanonical(std::function<Bytes()> encode) {
    co_await runtime::throwIfCancelled();
    if (isClosed()) throw PeerTLSFailure(PeerTLSError::closed);
    Bytes message = encode();
    require(message.size() <= host_control::maximumRegistrationBytes, PairingError::capacity);
    co_await socket->send(std::move(message));
    // The connection may have closed while the send was suspended; the caller must not take that
    // for success.
    if (isClosed()) throw PeerTLSFailure(PeerTLSError::closed);
}

asio::awaitable<net::http::WebSocketMessage> HostControlConnection::Private::receive(PairingError tooLarge) {
    try {
        net::http::WebSocketMessage message = co_await socket->receive();
        co_return message;
    } catch (const boost::system::system_error& failure) {
        // Only an oversized message is translated, into the error the caller chose for its stage;
        // other socket errors pass through unchanged.
        if (failure.code() == net::http::WebSocketError::messageTooLarge) fail(tooLarge);
        throw;
    }
}

std::vector<DirectSourcePlan> HostControlConnection::Private::pendingPlans() const {
    // Asks the owner for its plans on each call, so a change of local addresses shows up without a
    // new registration.
    return pendingSourcePlans(sourcePlans(), registered().observation);
}

std::vector<DirectRouteCandidate> HostControlConnection::Private::candidatesNow() const {
    Registration granted = registered();
    DirectSourceDiscovery::State discovery = sourceDiscovery.snapshot();
    // The observations are handed over unchecked; currentHostCandidates() tests each against the
    // request, the lease and the current wall time, so one that has expired drops out at the next
    // call.
    return currentHostCandidates(HostCandidateInputs{candidates, granted.observation,
                                                     std::move(discovery.observations), request, leaseID,
                                                     options.wallSeconds(), granted.ipv6});
}

asio::awaitable<DirectSourceObservation> HostControlConnection::Private::observe(DirectSourcePlan plan) const {
    // A supplied observer replaces the network exchange entirely; otherwise the exchange below
    // runs with this connection's clocks, executor and service host.
    if (observeSource) {
        auto observing = observeSource(std::move(plan));
        DirectSourceObservation observation = co_await std::move(observing);
        co_return observation;
    }
    SourceObservationOptions observationOptions;
    observationOptions.clock = options.clock;
    observationOptions.wallSeconds = options.wallSeconds;
    observationOptions.serviceHostName = options.serviceHostName;
    observationOptions.executor = options.executor;
    auto observing = SourceObservation::observe(
        url.absoluteString(), std::move(plan.localAddress), std::move(plan.ports), request.payload, signer,
        HostControlTimings::sourceObservationLimit, std::move(observationOptions));
    DirectSourceObservation observation = co_await std::move(observing);
    co_return observation;
}

std::shared_ptr<HostControlConnection> HostControlConnection::create(const URL& url,
                                                                     SignedPairing<RendezvousRequest> request,
                                                                     PairingSigner signer, SourcePlans sourcePlans,
                                                                     ObserveSource observeSource,
                                                                     HostCandidateSource candidates,
                                                                     HostControlOptions options) {
    // Must come before the options are moved into the state below, as it reads the host name from
    // them.
    require(isHostControlURL(url, options.serviceHostName), PairingError::invalidLink);
    const auto* open = std::get_if<RendezvousRequest::Open>(&request.payload.operation);
    require(open != nullptr, PairingError::invalidLink);
    // Copied now because open points into the request, which is moved away in the next statement.
    UUID leaseID = open->leaseID;
    auto state = std::make_unique<Private>(url, std::move(request), leaseID, std::move(signer), std::move(sourcePlans),
                                           std::move(observeSource), std::move(candidates), std::move(options));
    std::shared_ptr<HostControlConnection> connection(new HostControlConnection(std::move(state)));
    // Can be set only here: no shared owner exists while the constructor runs. The watchdog and
    // the discovery callback reach the connection through it.
    connection->private_->self = connection;
    return connection;
}

HostControlConnection::HostControlConnection(std::unique_ptr<Private> state) : private_(std::move(state)) {}

// Covers owners that never called close(); after an earlier close() this does nothing.
HostControlConnection::~HostControlConnection() { private_->close(); }

// Meant to be called once. A second call is refused by handshake(), and the failure path below
// then closes the connection, even one that had registered successfully.
asio::awaitable<void> HostControlConnection::start() {
    // Holds the connection across the suspensions, so that state stays valid if the owner lets go
    // during the handshake.
    auto keepAlive = shared_from_this();
    Private& state = *private_;
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    auto watchdog = runtime::spawn(
        state.options.executor,
        runtime::expireAfter(state.options.clock, HostControlTimings::handshakeLimit, closing(state.self)));
    // Closing the socket makes a pending connect or receive fail, so cancellation ends the
    // handshake at once. The callback refers to state and is therefore removed before this
    // coroutine returns.
    auto cancelling = token.onCancel([&state] { state.close(); });
    std::exception_ptr failure;
    try {
        co_await state.handshake(token);
    } catch (...) {
        // Kept for later so that the watchdog and the callback are removed on success and failure
        // alike. A watchdog left running would close a registered connection when the handshake
        // limit passed.
        failure = std::current_exception();
    }
    watchdog.cancel();
    cancelling.reset();
    if (failure) {
        state.close();
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> HostControlConnection::Private::handshake(runtime::CancellationToken token) {
    // Testing and setting the flag under one lock lets only one of two simultaneous starts
    // through.
    bool refused = lifecycle.withLock([](Lifecycle& flags) {
        if (flags.closed || flags.started) return true;
        flags.started = true;
        return false;
    });
    if (refused) throw PeerTLSFailure(PeerTLSError::closed);
    co_await socket->connect();

    auto challengeMessage = co_await receive(PairingError::invalidProof);
    RelayChallenge challenge = readHostControlChallenge(controlMessageOf(challengeMessage));
    // The proof covers the request, this challenge and the current wall time, so it can be made
    // only after the challenge has arrived.
    auto signing = signer.sign(makeHostControlProof(request.payload, challenge, options.wallSeconds()));
    SignedPairing<HostControlProof> proof = co_await std::move(signing);
    HostControlRegistration answer{request, std::move(proof)};
    co_await sendCanonical([&answer] { return PairingCrypto::canonicalJSON(answer); });

    auto readyMessage = co_await receive(PairingError::invalidProof);
    HostControlEvent::Ready ready = readFirstControlEvent(controlMessageOf(readyMessage));
    std::int64_t now = options.wallSeconds();
    ControlReadiness readiness = acceptReady(ready, leaseID, now);
    // A close or cancellation during the last receive must not leave a grant behind or start
    // discovery on a dead connection.
    if (isClosed() || token.isCancelled()) throw PeerTLSFailure(PeerTLSError::closed);

    // The remaining lease is turned into a point on the continuous clock, so later wall clock
    // jumps do not move it: with 60 s left at instant 100 s, it ends at 160 s.
    runtime::ContinuousInstant expires = options.clock.now() + readiness.leaseRemaining;
    registration.withLock([&](Registration& granted) {
        granted = Registration{readiness.observedAddress, readiness.directIPv6,
                                        readiness.sourceObservations, readiness.carrierSupported, expires};
    });
    // Discovery runs only if the service supports source observations, and only after the grant is
    // stored, because pending plans and candidates depend on it.
    if (readiness.sourceObservations) {
        sourceDiscovery.start([connection = self] { postTo(connection, host_control_events::Changed{}); });
    }
}

void HostControlConnection::close() { private_->close(); }

asio::awaitable<void> HostControlConnection::present() { co_await private_->presence.wait(); }

// Uses the same stream as discovery, so an explicit signal too can close the connection if the
// stream drops it.
void HostControlConnection::signalChanged() { private_->post(host_control_events::Changed{}); }

std::vector<DirectRouteCandidate> HostControlConnection::currentCandidates() const {
    // Computed anew on each call from the current grant and observations, so two calls may differ.
    return private_->candidatesNow();
}

std::optional<std::string> HostControlConnection::observation() const { return private_->registered().observation; }

bool HostControlConnection::hasObservedAddress() const { return observation().has_value(); }

std::vector<NetworkBenchmarkSourceObservationDiagnostics> HostControlConnection::sourceObservationDiagnostics() const {
    // Taken from a snapshot, so the returned list does not change as discovery goes on.
    return private_->sourceDiscovery.snapshot().diagnostics;
}

}  // namespace vantely
