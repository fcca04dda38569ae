/*
 * Runs one TLS connection through the phases prepared, starting, ready and closed, with the phase,
 * deadline, timer and waiting operations in one locked State. start() hands the transport its
 * handlers and waits on a completion; handleReady() resumes it once path, protocol and TLS version
 * are accepted, and close() fails it otherwise. Timeouts, refused paths, transport failures and
 * cancellation all lead to Private::close(), which swaps the State for a closed one so that the
 * waiters are ended once. Callbacks and completions run after the lock is released, since they may
 * call back into the connection.
 */
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"

#include <boost/system/system_error.hpp>
#include <utility>

#include "Platform/Crypto/CertificateKey.hpp"
#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Net/AddressRules.hpp"
#include "Platform/Net/TLSTransport.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/PeerTLS/LinkedLocalNetwork.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnectionPrivate.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Transport/PlatformErrorClassification.hpp"

namespace vantely {

namespace {

using Event = AccessDiagnosticEvent;

std::exception_ptr networkError(boost::system::error_code error) {
    return std::make_exception_ptr(boost::system::system_error(error));
}

bool isTLSError(boost::system::error_code error) {
    auto platform = platformErrorOf(error);
    return platform && platform->layer == PlatformError::Layer::tls;
}

}  // namespace

// Creation

PeerTLSConnection::PeerTLSConnection(std::shared_ptr<net::SecureTransport> transport, std::string applicationProtocol,
                                     std::optional<std::string> alternativeApplicationProtocol,
                                     HostAccessClock clock, std::function<void()> onClose, PathFilter acceptsPath)
    : private_(std::make_unique<Private>(*this)) {
    private_->transport = std::move(transport);
    private_->applicationProtocol = std::move(applicationProtocol);
    private_->alternativeApplicationProtocol = std::move(alternativeApplicationProtocol);
    private_->clock = std::move(clock);
    private_->onClose = std::move(onClose);
    private_->acceptsPath = std::move(acceptsPath);
}

std::shared_ptr<PeerTLSConnection> PeerTLSConnection::dial(net::TransportEndpoint endpoint,
                                                           std::shared_ptr<const net::TLSParameters> parameters,
                                                           std::string applicationProtocol, HostAccessClock clock,
                                                           PathFilter acceptsPath) {
    auto transport = net::TLSTransport::dial(traversalExecutor(), std::move(endpoint), std::move(parameters));
    return std::shared_ptr<PeerTLSConnection>(new PeerTLSConnection(std::move(transport), std::move(applicationProtocol),
                                                                    std::nullopt, std::move(clock), [] {},
                                                                    std::move(acceptsPath)));
}

std::shared_ptr<PeerTLSConnection> PeerTLSConnection::wrap(std::shared_ptr<net::SecureTransport> transport,
                                                           std::string applicationProtocol,
                                                           std::optional<std::string> alternativeApplicationProtocol,
                                                           HostAccessClock clock, std::function<void()> onClose) {
    return std::shared_ptr<PeerTLSConnection>(new PeerTLSConnection(
        std::move(transport), std::move(applicationProtocol), std::move(alternativeApplicationProtocol),
        std::move(clock), std::move(onClose), [](const net::TransportPath&) { return true; }));
}

PeerTLSConnection::~PeerTLSConnection() {
    // Nothing can wait any more: every pending operation holds the connection.
    auto timer = private_->state.withLock([](State& state) { return std::exchange(state.timer, {}); });
    timer.cancel();
    private_->transport->cancel();
}

// Paths, deadlines and timers

bool PeerTLSConnection::Private::isAcceptable(const std::optional<net::TransportPath>& path) const {
    // A transport that has no path yet is refused, so a ready report without a path closes the
    // connection.
    if (!path) return false;
    if (acceptsPath && !acceptsPath(*path)) return false;
    bool local = localOnly.withLock([](bool value) { return value; });
    return !local || LinkedLocalNetwork::isLocalPath(*path);
}

bool PeerTLSConnection::Private::currentPathAcceptable() const { return isAcceptable(transport->currentPath()); }

// The deadline itself is already too late: with a deadline of 10 s, 9.9 s passes and 10 s does
// not. No deadline means no limit. The caller passes the State it has locked.
bool PeerTLSConnection::Private::beforeDeadline(const State& current) const {
    return !current.deadline || clock.read().instant < *current.deadline;
}

runtime::Task<void> PeerTLSConnection::Private::spawnTimer(runtime::ContinuousInstant deadline, const UUID& id) const {
    // The task gets a weak reference, so a sleeping timer does not keep the connection alive until
    // its deadline.
    return runtime::spawn(traversalExecutor(), runTimer(owner.weak_from_this(), clock, deadline, id));
}

runtime::asio::awaitable<void> PeerTLSConnection::Private::runTimer(std::weak_ptr<PeerTLSConnection> connection,
                                                                    HostAccessClock clock,
                                                                    runtime::ContinuousInstant deadline, UUID id) {
    bool slept = true;
    try {
        co_await clock.sleepUntil(deadline);
    } catch (...) {
        slept = false;
    }
    if (!slept) co_return;
    if (auto self = connection.lock()) self->private_->close(id);
}

void PeerTLSConnection::Private::armHandshakeTimer() {
    UUID id = UUID::random();
    runtime::Task<void> replaced;
    state.withLock([&](State& current) {
        // close() can come between start() setting the deadline and this call; arming then would
        // leave a timer running for a closed connection.
        if (current.phase == Phase::closed || !current.deadline) return;
        replaced = std::exchange(current.timer, spawnTimer(*current.deadline, id));
        // Timer and id change under one lock, so a timer that fires at once waits for it and then
        // finds its own id in place.
        current.timerID = id;
    });
    replaced.cancel();
}

void PeerTLSConnection::setDeadline(runtime::ContinuousInstant deadline) {
    runtime::Task<void> replaced;
    bool refused = private_->state.withLock([&](State& current) {
        auto now = private_->clock.read().instant;
        // An expired deadline cannot be revived: if it was 160 s and the clock shows 161 s, a
        // request for 200 s is refused and closes the connection even if the timer has not acted
        // yet. Before that, a new deadline may be earlier or later than the old one.
        if (current.phase != Phase::ready || !(now < deadline) || (current.deadline && !(now < *current.deadline)))
            return true;
        UUID id = UUID::random();
        replaced = std::exchange(current.timer, private_->spawnTimer(deadline, id));
        current.deadline = deadline;
        current.timerID = id;
        return false;
    });
    replaced.cancel();
    if (refused) close();
}

// Closing

void PeerTLSConnection::close() { private_->close(std::nullopt); }

void PeerTLSConnection::Private::close(const std::optional<UUID>& timerID) {
    std::exception_ptr startFailure;
    std::optional<State> old = state.withLock([&](State& current) -> std::optional<State> {
        // An id is passed by timers alone. After a move from timer A to timer B the State holds
        // B's id, so an A that had already woken changes nothing.
        if (current.phase == Phase::closed || (timerID && *timerID != current.timerID)) return std::nullopt;
        State closed;
        closed.phase = Phase::closed;
        closed.networkFailure = current.networkFailure;
        if (current.start) {
            // A recorded network error goes before the timeout. If the transport reported a
            // refused connection while waiting and the handshake timer then fires, start() fails
            // with that network error; without such a report the timer gives timedOut, and any
            // other close gives peerTLSClosed().
            if (current.establishmentError)
                startFailure = networkError(*current.establishmentError);
            else if (timerID)
                startFailure = std::make_exception_ptr(PeerTLSFailure(PeerTLSError::timedOut));
            else
                startFailure = peerTLSClosed();
            closed.startFailure = startFailure;
        }
        return std::exchange(current, std::move(closed));
    });
    if (!old) return;
    old->timer.cancel();
    // Cancelling may bring a cancelled report back through handleState(); its close() finds the
    // phase closed and returns.
    transport->cancel();

    if (old->start) old->start->fail(std::move(startFailure));
    if (old->reader) old->reader->fail(peerTLSClosed());
    if (old->writer) old->writer->fail(peerTLSClosed());
    if (onClose) onClose();
    for (const auto& observer : old->observers) observer();
}

bool PeerTLSConnection::addCloseObserver(std::function<void()> observer) {
    enum class Answer { runNow, added, refused };
    // Registration and the swap in close() use the same lock, so an observer is either in the list
    // that close() runs or sees the closed phase and is called below, once the lock is released.
    // True covers both cases; false means the list was full and the observer was not kept.
    auto answer = private_->state.withLock([&](State& current) {
        if (current.phase == Phase::closed) return Answer::runNow;
        if (current.observers.size() >= Private::observerLimit) return Answer::refused;
        current.observers.push_back(observer);
        return Answer::added;
    });
    if (answer == Answer::runNow) observer();
    return answer != Answer::refused;
}

// Establishment

runtime::asio::awaitable<void> PeerTLSConnection::start() {
    // The cancellation hook below captures a bare pointer; self is declared first and so destroyed
    // after it, which keeps the connection alive as long as the hook.
    auto self = shared_from_this();
    auto token = co_await runtime::currentCancellation();
    auto whileStarting = token.onCancel([this] { close(); });
    if (token.isCancelled()) runtime::throwTaskCancellation();

    runtime::Completion<void> started;
    bool fresh = private_->state.withLock([&](State& current) {
        if (current.phase != Phase::prepared) return false;
        current.phase = Phase::starting;
        current.start = started;
        // Set together with the phase, because handleReady() takes a starting connection without a
        // deadline for expired.
        current.deadline = private_->clock.read().instant + Private::handshakeLimit;
        return true;
    });
    if (!fresh) throw PeerTLSFailure(PeerTLSError::closed);

    private_->armHandshakeTimer();
    // The connection owns the transport, and handlers with a strong reference could tie the two in
    // a cycle; a report that comes after the connection is gone is dropped.
    std::weak_ptr<PeerTLSConnection> weak = weak_from_this();
    net::SecureTransport::Handlers handlers{
        .state =
            [weak](net::TransportState transportState, boost::system::error_code error) {
                if (auto connection = weak.lock()) connection->private_->handleState(transportState, error);
            },
        .path =
            [weak](const net::TransportPath& path) {
                if (auto connection = weak.lock()) connection->private_->handlePath(path);
            },
    };
    private_->transport->start(std::move(handlers));
    bool cancelled = false;
    try {
        co_await started.wait();
    } catch (const runtime::TaskCancelled&) {
        cancelled = true;
    }
    if (!cancelled) co_return;
    // The cancellation also closes the connection. Whichever of the two
    // noticed it first, the call ends with the error the close chose for it.
    close();
    auto chosen = private_->state.withLock([](const State& current) { return current.startFailure; });
    // No error was chosen if the handshake had finished first: handleReady() had then already
    // taken the completion, and the cancellation itself is thrown.
    if (chosen) std::rethrow_exception(chosen);
    runtime::throwTaskCancellation();
}

void PeerTLSConnection::Private::recordEstablishmentError(boost::system::error_code error) {
    if (!error) return;
    auto failure = NetworkBenchmarkFailureInfo::classifying(networkError(error));
    state.withLock([&](State& current) {
        current.networkFailure = failure;
        current.establishmentError = error;
    });
}

void PeerTLSConnection::Private::handleState(net::TransportState transportState, boost::system::error_code error) {
    switch (transportState) {
    case net::TransportState::waiting:
        // Waiting is not final: the error is remembered and the handshake stays open until the
        // transport recovers or the timer fires, and start() then fails with that error.
        recordEstablishmentError(error);
        // A TLS failure will not mend itself by waiting for another path.
        if (isTLSError(error)) close(std::nullopt);
        return;
    case net::TransportState::failed: {
        // A report queued before our own close describes nothing that is still open.
        bool open = state.withLock([](const State& current) { return current.phase != Phase::closed; });
        if (!open) return;
        recordEstablishmentError(error);
        recordEvent(Event::Outcome::failed, error ? networkError(error) : nullptr);
        close(std::nullopt);
        return;
    }
    case net::TransportState::ready: handleReady(); return;
    case net::TransportState::cancelled: close(std::nullopt); return;
    case net::TransportState::preparing: return;
    }
}

void PeerTLSConnection::Private::handleReady() {
    if (!currentPathAcceptable()) return close(std::nullopt);
    auto security = transport->security();
    if (!security) return close(std::nullopt);
    const auto& negotiated = security->applicationProtocol;
    // No negotiated protocol is no agreement. Without an alternative, a peer that settled on
    // anything but applicationProtocol is refused.
    bool agreed = negotiated && (*negotiated == applicationProtocol ||
                                 (alternativeApplicationProtocol && *negotiated == *alternativeApplicationProtocol));
    if (security->version != tls13 || !agreed) return close(std::nullopt);

    enum class Outcome { moved, expired, nothing };
    std::optional<runtime::Completion<void>> waiting;
    runtime::Task<void> timer;
    auto outcome = state.withLock([&](State& current) {
        if (current.phase != Phase::starting) return Outcome::nothing;
        // The clock decides, not the timer, so a handshake that ends past its limit fails even if
        // the timer task is late.
        if (!current.deadline || !(clock.read().instant < *current.deadline)) return Outcome::expired;
        waiting = std::exchange(current.start, std::nullopt);
        timer = std::exchange(current.timer, {});
        current.phase = Phase::ready;
        current.deadline.reset();
        current.networkFailure.reset();
        current.establishmentError.reset();
        // A fresh id disowns the handshake timer: if it has already woken, cancelling comes too
        // late, but its id no longer matches in close().
        current.timerID = UUID::random();
        return Outcome::moved;
    });
    if (outcome == Outcome::expired) return close(std::nullopt);
    if (outcome == Outcome::nothing) return;
    if (waiting) recordEvent(Event::Outcome::succeeded);
    timer.cancel();
    if (waiting) waiting->resume();
}

void PeerTLSConnection::Private::handlePath(const net::TransportPath& path) {
    // Applies in any phase, so a move to a refused path also ends a handshake under way.
    if (!isAcceptable(path)) return close(std::nullopt);
    bool ready = state.withLock([](const State& current) { return current.phase == Phase::ready; });
    if (ready) recordEvent(Event::Outcome::changed);
}

void PeerTLSConnection::Private::recordEvent(Event::Outcome outcome, const std::exception_ptr& error) const {
    Event::Details details;
    if (outcome != Event::Outcome::failed) {
        details.networkRoute = peerRouteKind(networkPathOf(transport->currentPath()));
        details.tunnelInterfacePresent = tunnelInterfacePresent();
    }
    AccessDiagnostics::record(Event::make(UUID::random(), Event::Stage::peerConnection, outcome, error, details));
}

// Usability

bool PeerTLSConnection::checkUsable() {
    // More than a query: a false answer closes the connection, also one still starting. The
    // deadline is compared here as well, so an operation past it is refused even before the timer
    // has run.
    bool usable = private_->state.withLock(
        [&](const State& current) { return current.phase == Phase::ready && private_->beforeDeadline(current); });
    if (usable && private_->currentPathAcceptable()) return true;
    close();
    return false;
}

void PeerTLSConnection::requireLocalPath() {
    // The flag is raised before the current path is tested. In the other order, a path change
    // between the two steps could pass handlePath() under the old rule and go unnoticed.
    private_->localOnly.withLock([](bool& value) { value = true; });
    if (private_->currentPathAcceptable()) return;
    close();
    throw PeerTLSFailure(PeerTLSError::unavailable);
}

PeerTLSConnection::Phase PeerTLSConnection::phase() const {
    return private_->state.withLock([](const State& current) { return current.phase; });
}

// Survives close(), which carries it into the closed State; reaching ready clears it.
std::optional<NetworkBenchmarkFailureInfo> PeerTLSConnection::networkFailure() const {
    return private_->state.withLock([](const State& current) { return current.networkFailure; });
}

// Queries on an established connection

Bytes PeerTLSConnection::peerPublicKey() {
    if (!checkUsable()) throw PeerTLSFailure(PeerTLSError::closed);
    auto security = private_->transport->security();
    if (!security) throw PeerTLSFailure(PeerTLSError::closed);
    // Peers present one certificate; each later certificate's key replaces
    // the kept one, and one without a P-256 key clears it. The chain came
    // through the TLS layer, which bounds the certificate message.
    std::optional<Bytes> kept;
    // A P-256 key first and a certificate without one last leave nothing, and so does an empty
    // chain: both end as authenticationFailed.
    for (const Bytes& certificate : security->peerChain) kept = crypto::certificateP256Key(certificate);
    if (!kept) throw PeerTLSFailure(PeerTLSError::authenticationFailed);
    return *kept;
}

Bytes PeerTLSConnection::exportKeyingMaterial(std::string_view label, ByteView context) {
    // A context of 0 bytes or of more than contextLimit throws closed too, though the connection
    // itself stays open.
    if (!checkUsable() || context.empty() || context.size() > Private::contextLimit)
        throw PeerTLSFailure(PeerTLSError::closed);
    if (!private_->transport->security()) throw PeerTLSFailure(PeerTLSError::closed);
    auto secret = private_->transport->exportKeyingMaterial(label, context, Private::exportLength);
    if (!secret || secret->size() != Private::exportLength) throw PeerTLSFailure(PeerTLSError::authenticationFailed);
    return *secret;
}

Bytes PeerTLSConnection::channelBinding(std::string_view label, ByteView context) {
    // Both ends of one TLS session export the same secret for the same label and context, so they
    // can compare these 32 bytes without sending the secret itself.
    return crypto::sha256(exportKeyingMaterial(label, context));
}

std::optional<std::string> PeerTLSConnection::negotiatedApplicationProtocol() const {
    auto security = private_->transport->security();
    if (!security) return std::nullopt;
    return security->applicationProtocol;
}

std::optional<net::HostPortEndpoint> PeerTLSConnection::remoteEndpoint() const {
    auto path = private_->transport->currentPath();
    if (!path) return std::nullopt;
    return path->remote;
}

std::optional<std::string> PeerTLSConnection::remoteIPv4Address() const {
    auto path = private_->transport->currentPath();
    if (!path || !path->remote || !LinkedLocalNetwork::isLocalPath(*path)) return std::nullopt;
    auto address = numericAddressBytes(path->remote->host);
    // An IPv4 address has 4 bytes and passes; an IPv6 address has 16 and gives nothing.
    if (!address || address->size() != 4) return std::nullopt;
    return addressText(*address);
}

NetworkBenchmarkSnapshot PeerTLSConnection::benchmarkSnapshot() const {
    auto snapshot = NetworkBenchmarkSnapshot::ofThisMachine();
    // These two fields describe the current path and moment, so they are written over whatever
    // ofThisMachine() put there.
    snapshot.route = peerRouteKind(networkPathOf(private_->transport->currentPath()));
    snapshot.tunnelInterfacePresent = tunnelInterfacePresent();
    return snapshot;
}

}  // namespace vantely
