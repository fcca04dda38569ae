/*
 * Accepts TLS connections from peers on a random port of a configured range and runs a handler for
 * each. start() binds, drawing a port again when one is in use. An accepted transport passes the
 * direct-TCP rule and admission, enters a table and gets its own task, which runs the handshake,
 * arms the authorization deadline and calls the handler. The mutable state sits behind one lock;
 * completions are resumed and tasks cancelled after it is released. close() swaps that state for a
 * closed one, so the teardown happens once.
 */
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Core/Random.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/PeerTLS/LoopbackEndpoint.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSAdmission.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

/// Bind attempts per start(); only a port in use is retried.
constexpr int bindAttempts = 8;
/// The time a handler has, after the handshake, to authorize its peer or move the deadline.
constexpr std::chrono::seconds authorizationLimit{10};
/// Ports a range must not contain: the Screen Sharing server's and its helper's.
constexpr std::uint16_t screenSharingPort = 5900;
constexpr std::uint16_t remoteManagementPort = 3283;

bool contains(const PeerTLSListener::PortRange& range, std::uint16_t port) {
    return range.lower <= port && port <= range.upper;
}

std::uint16_t randomPort(const PeerTLSListener::PortRange& range) {
    // Counts both ends: 50000 to 50009 gives a span of 10, so offsets 0 to 9 cover the range. It
    // needs lower <= upper, which bind() checks first; the unsigned subtraction would wrap
    // otherwise.
    auto span = std::uint64_t{range.upper} - range.lower + 1;
    return static_cast<std::uint16_t>(range.lower + randomBelow(span));
}

std::exception_ptr listenerClosed() { return std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed)); }

}  // namespace

struct PeerTLSListener::Private {
    /// One admitted connection.
    struct Owned {
        /// The remote host as the transport writes it, without the port.
        std::string source;
        // A strong reference. The connection's close callback refers to the listener weakly, so
        // the two form no ownership cycle.
        std::shared_ptr<PeerTLSConnection> connection;
        /// The handshake and handler; empty until stored.
        runtime::Task<void> task;
    };

    // Replaced as a whole by close(). Code that adds to it must check `closed` under the same lock
    // hold, or what it adds would miss the teardown.
    struct State {
        // Stays set after the bind has finished, until close() replaces the state.
        bool starting = false;
        bool closed = false;
        /// The system listener of the current bind attempt.
        std::shared_ptr<net::TransportListener> listener;
        // Empty until the system listener reports ready with a nonzero port; connections are
        // refused while it is empty.
        std::optional<std::uint16_t> boundPort;
        /// The start() waiting for the current bind attempt.
        std::optional<runtime::Completion<void>> binding;
        std::unordered_map<UUID, Owned> connections;
        /// Admission instants of the last window.
        std::vector<runtime::ContinuousInstant> attempts;
        Handler carrier;
        std::function<void()> closureObserver;
    };

    Private(PeerTLSListener& listener, Configuration settings) : owner(listener), configuration(std::move(settings)) {}

    PeerTLSListener& owner;
    // Const, so coroutines and callbacks read it without the lock.
    const Configuration configuration;
    runtime::LockedState<State> state;

    runtime::asio::awaitable<void> bind(runtime::CancellationToken token);
    runtime::asio::awaitable<void> bindAttempt(runtime::CancellationToken token);
    void handleListenerState(const std::shared_ptr<net::TransportListener>& listener, net::ListenerState listenerState,
                             boost::system::error_code error);
    void handleNewConnection(std::shared_ptr<net::SecureTransport> transport, const net::HostPortEndpoint& remote);
    /// Removes a closed connection's entry and cancels its task.
    void forget(const UUID& id);
    static runtime::asio::awaitable<void> serve(std::shared_ptr<PeerTLSConnection> connection, Handler accept,
                                                Handler carrier, HostAccessClock clock);
};

// The listener must be owned by a shared_ptr: start() calls shared_from_this(), and the callbacks
// rely on weak_from_this().
std::shared_ptr<PeerTLSListener> PeerTLSListener::create(Configuration configuration) {
    return std::shared_ptr<PeerTLSListener>(new PeerTLSListener(std::move(configuration)));
}

PeerTLSListener::PeerTLSListener(Configuration configuration)
    : private_(std::make_unique<Private>(*this, std::move(configuration))) {}

// Weak references no longer lock at this point, so connections closed from here do not call back
// into forget().
PeerTLSListener::~PeerTLSListener() { close(); }

// Refused once start() has begun, because each bind attempt decides from the carrier which
// protocols to offer, and each connection takes its copy of the handler later. The two must agree.
void PeerTLSListener::setCarrier(Handler carrier) {
    bool installed = private_->state.withLock([&](Private::State& current) {
        if (current.starting || current.closed || current.carrier) return false;
        current.carrier = std::move(carrier);
        return true;
    });
    if (!installed) throw PeerTLSFailure(PeerTLSError::closed);
}

std::optional<std::uint16_t> PeerTLSListener::boundPort() const {
    return private_->state.withLock([](const Private::State& current) { return current.boundPort; });
}

void PeerTLSListener::setClosureObserver(std::function<void()> observer) {
    bool stored = private_->state.withLock([&](Private::State& current) {
        if (current.closed || current.closureObserver) return false;
        current.closureObserver = std::move(observer);
        return true;
    });
    // An observer that was not stored has not been moved from, so it can still be called, here on
    // the caller's thread and outside the lock.
    if (!stored) observer();
}

std::function<void()> PeerTLSListener::stop() {
    // Holds the listener weakly: keeping the returned function does not keep the listener alive,
    // and calling it after the listener is gone does nothing.
    return [listener = weak_from_this()] {
        if (auto self = listener.lock()) self->close();
    };
}

void PeerTLSListener::close() {
    // Only the first caller receives the old state and does the teardown; later or concurrent
    // calls get nothing and return.
    auto old = private_->state.withLock([](Private::State& current) -> std::optional<Private::State> {
        if (current.closed) return std::nullopt;
        Private::State closed;
        closed.closed = true;
        return std::exchange(current, std::move(closed));
    });
    if (!old) return;
    if (old->listener) old->listener->cancel();
    if (old->binding) old->binding->fail(listenerClosed());
    // These entries have already left the shared state and the lock is free, so a close callback
    // that reaches forget() finds no entry and cannot disturb this loop.
    for (auto& [id, entry] : old->connections) {
        entry.task.cancel();
        entry.connection->close();
    }
    if (private_->configuration.onClose) private_->configuration.onClose();
    if (old->closureObserver) old->closureObserver();
}

// Start

runtime::asio::awaitable<void> PeerTLSListener::start() {
    // Keeps the listener alive while this coroutine is suspended; the cancellation callback below
    // captures a bare `this`.
    auto self = shared_from_this();
    auto token = co_await runtime::currentCancellation();
    // Closing fails the waiting `binding` completion, which is what wakes a start() suspended in
    // bindAttempt().
    auto whileStarting = token.onCancel([this] { close(); });
    std::exception_ptr failure;
    try {
        co_await private_->bind(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A failed start leaves the listener closed for good, so another try needs a new listener.
    close();
    std::rethrow_exception(std::move(failure));
}

runtime::asio::awaitable<void> PeerTLSListener::Private::bind(runtime::CancellationToken token) {
    if (token.isCancelled()) runtime::throwTaskCancellation();
    bool first = state.withLock([](State& current) {
        if (current.starting || current.closed) return false;
        current.starting = true;
        return true;
    });
    if (!first) throw PeerTLSFailure(PeerTLSError::closed);
    const auto& ports = configuration.ports;
    // Checked before any port is tried. A range of 3000 to 4000 fails because 3283 lies inside it,
    // and port 0 is refused because binding to it lets the system choose a port outside the range.
    if (ports.lower == 0 || ports.lower > ports.upper || contains(ports, screenSharingPort) ||
        contains(ports, remoteManagementPort))
        throw PeerTLSFailure(PeerTLSError::unavailable);

    for (int attempt = 1;; ++attempt) {
        bool portInUse = false;
        try {
            co_await bindAttempt(token);
        } catch (const boost::system::system_error& failure) {
            // Each retry draws a port afresh, possibly the same one. Any other error passes on at
            // once, and so does the eighth port-in-use error.
            if (failure.code() != boost::system::errc::address_in_use || attempt == bindAttempts) throw;
            portInUse = true;
        }
        if (!portInUse) break;
    }

    // Cancellation or close() may arrive between the ready report and this coroutine resuming, so
    // success is confirmed again. A listener that reported port 0 also fails here, since boundPort
    // stayed empty.
    if (token.isCancelled()) runtime::throwTaskCancellation();
    bool bound = state.withLock([](const State& current) { return !current.closed && current.boundPort; });
    if (!bound) throw PeerTLSFailure(PeerTLSError::closed);
}

runtime::asio::awaitable<void> PeerTLSListener::Private::bindAttempt(runtime::CancellationToken token) {
    if (token.isCancelled()) runtime::throwTaskCancellation();
    std::shared_ptr<net::TLSParameters> parameters = co_await configuration.parameters();
    bool offersCarrier = state.withLock([](const State& current) { return static_cast<bool>(current.carrier); });
    // The carrier protocol is offered only when a handler for it is installed; serve() would
    // otherwise have nobody to give such a connection to.
    if (offersCarrier) {
        if (!parameters) throw PeerTLSFailure(PeerTLSError::identityUnavailable);
        parameters->addApplicationProtocol(std::string(streamCarrierProtocol));
        parameters->ownThreadProtocol = std::string(streamCarrierProtocol);
    }

    auto listener = configuration.systemListener(parameters, randomPort(configuration.ports), configuration.loopbackOnly);
    std::optional<net::ServiceEndpoint> service = configuration.service;
    // Asked on each bind attempt. An answer replaces the configured service; no answer keeps it.
    if (configuration.advertisement)
        if (auto answer = configuration.advertisement()) service = std::move(answer);
    listener->setService(std::move(service));
    if (token.isCancelled()) runtime::throwTaskCancellation();

    runtime::Completion<void> bound;
    // Registered before the listener starts, because handleListenerState() ignores a listener that
    // is not the current one and resumes only a stored completion. A ready report arriving earlier
    // would be lost and the wait below would not end.
    bool open = state.withLock([&](State& current) {
        if (current.closed) return false;
        current.listener = listener;
        current.binding = bound;
        return true;
    });
    // A close() that ran before the registration could not see this listener, so it is cancelled
    // here.
    if (!open) {
        listener->cancel();
        throw PeerTLSFailure(PeerTLSError::closed);
    }
    // Both references are weak because the handlers are given to the listener itself; strong ones
    // could keep it and its owner alive in a cycle.
    std::weak_ptr<PeerTLSListener> weakOwner = owner.weak_from_this();
    std::weak_ptr<net::TransportListener> weakListener = listener;
    listener->start({
        .newConnection =
            [weakOwner](std::shared_ptr<net::SecureTransport> transport, net::HostPortEndpoint remote) {
                auto self = weakOwner.lock();
                if (!self) return transport->cancel();
                self->private_->handleNewConnection(std::move(transport), remote);
            },
        .state =
            [weakOwner, weakListener](net::ListenerState listenerState, boost::system::error_code error) {
                auto self = weakOwner.lock();
                auto reporting = weakListener.lock();
                if (self && reporting) self->private_->handleListenerState(reporting, listenerState, error);
            },
    });
    // Resumed by the ready report, or failed by a failure report or by close().
    co_await bound.wait();
}

void PeerTLSListener::Private::handleListenerState(const std::shared_ptr<net::TransportListener>& listener,
                                                   net::ListenerState listenerState, boost::system::error_code error) {
    if (listenerState == net::ListenerState::ready) {
        std::uint16_t port = listener->port();
        auto waiting = state.withLock([&](State& current) -> std::optional<runtime::Completion<void>> {
            // A late ready report, after close() or from an earlier attempt's listener, must not
            // set the port.
            if (current.closed || current.listener != listener) return std::nullopt;
            current.boundPort = port != 0 ? std::optional(port) : std::nullopt;
            return std::exchange(current.binding, std::nullopt);
        });
        if (waiting) waiting->resume();
        return;
    }
    if (listenerState != net::ListenerState::failed) return;
    // Failing the completion taken here carries the system error through bindAttempt() to the
    // retry loop in bind(). Taking it under the lock ensures it is finished by one party only,
    // this report or close().
    auto waiting = state.withLock([&](State& current) -> std::optional<runtime::Completion<void>> {
        if (current.listener != listener) return std::nullopt;
        current.listener.reset();
        return std::exchange(current.binding, std::nullopt);
    });
    listener->cancel();
    // A bind in progress learns why; a listener that was running closes.
    if (waiting)
        waiting->fail(std::make_exception_ptr(boost::system::system_error(error)));
    else
        owner.close();
}

// Incoming connections

void PeerTLSListener::Private::handleNewConnection(std::shared_ptr<net::SecureTransport> transport,
                                                   const net::HostPortEndpoint& remote) {
    const bool loopback = isLoopbackEndpoint(remote);
    // Asked for each connection, so a changed answer applies from the next one on. Without the
    // callback direct TCP is allowed, and loopback peers pass whatever the answer is.
    bool directTCP = !configuration.allowsDirectTCP || configuration.allowsDirectTCP();
    if (!directTCP && !loopback) return transport->cancel();
    // Chosen before the connection exists, because the close callback captures it and the table is
    // keyed by it.
    UUID id = UUID::random();
    const std::string& source = remote.host;
    Handler carrier = state.withLock([](const State& current) { return current.carrier; });

    std::weak_ptr<PeerTLSListener> weakOwner = owner.weak_from_this();
    auto connection = PeerTLSConnection::wrap(
        std::move(transport), configuration.applicationProtocol,
        carrier ? std::optional<std::string>(streamCarrierProtocol) : std::nullopt, configuration.clock,
        [weakOwner, id] {
            if (auto self = weakOwner.lock()) self->private_->forget(id);
        });

    // The counting and the insertion share one lock hold, so two simultaneous arrivals cannot both
    // take the last place.
    bool admitted = state.withLock([&](State& current) {
        if (current.closed || !current.boundPort) return false;
        // Every relayed session comes from loopback, over the host's bridge from the relay, whichever device is
        // at its far end: there one source is many peers, held by the overall limits alone (as many as the
        // relay scope runs tunnels), not two at a time.
        auto fromSource = loopback ? 0
                                   : std::count_if(current.connections.begin(), current.connections.end(),
                                                   [&](const auto& entry) { return entry.second.source == source; });
        // Sources are compared without their port: a host with two entries from different ports
        // counts as 2, while a loopback peer counts as 0.
        if (!PeerTLSAdmission::admit(current.attempts, current.connections.size(),
                                     static_cast<std::size_t>(fromSource), configuration.clock.read().instant))
            return false;
        current.connections.emplace(id, Owned{source, connection, {}});
        return true;
    });
    // Closed outside the lock, since the close callback enters forget(), which takes it. No entry
    // exists yet, so nothing is removed.
    if (!admitted) return connection->close();

    auto task = runtime::spawn(traversalExecutor(), serve(connection, configuration.accept, carrier, configuration.clock));
    // The task may already have run and closed its connection, or the listener may have closed,
    // before this point. The entry is then gone and the task must not be stored.
    bool stored = state.withLock([&](State& current) {
        if (current.closed) return false;
        auto entry = current.connections.find(id);
        if (entry == current.connections.end()) return false;
        entry->second.task = task;
        return true;
    });
    if (stored) return;
    // No table entry refers to this task, so nothing else in the listener would cancel it.
    task.cancel();
    connection->close();
}

void PeerTLSListener::Private::forget(const UUID& id) {
    auto task = state.withLock([&](State& current) {
        auto entry = current.connections.find(id);
        // An unknown id is normal: the connection was refused, or close() has already taken the
        // table.
        if (entry == current.connections.end()) return runtime::Task<void>();
        auto removed = std::move(entry->second.task);
        current.connections.erase(entry);
        return removed;
    });
    // May cancel the very task that is calling: serve() closes its connection after a failure, and
    // that close leads here.
    task.cancel();
}

// Static and given copies, so a handler that runs for long does not keep the listener alive.
runtime::asio::awaitable<void> PeerTLSListener::Private::serve(std::shared_ptr<PeerTLSConnection> connection,
                                                               Handler accept, Handler carrier, HostAccessClock clock) {
    AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::peerConnection);
    std::exception_ptr failure;
    try {
        co_await connection->start();
        // Counted from the end of the handshake: one that finishes 3 seconds in leaves the handler
        // until second 13.
        connection->setDeadline(clock.read().instant + authorizationLimit);
        // If the listener closed during the handshake, the task was cancelled and no handler may
        // start.
        co_await runtime::throwIfCancelled();
        auto negotiated = connection->negotiatedApplicationProtocol();
        if (negotiated && *negotiated == streamCarrierProtocol) {
            if (!carrier) throw PeerTLSFailure(PeerTLSError::unavailable);
            co_await carrier(connection);
        } else {
            // Also taken when no protocol is reported; only an exact match selects the carrier.
            co_await accept(connection);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // `failure` is null when the handler returned normally, so the span ends with the outcome of
    // handshake and handler together.
    span.finish(failure);
    // On success the connection belongs to its handler and stays open.
    if (failure) connection->close();
}

}  // namespace vantely
