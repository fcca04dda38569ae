/*
 * Opens one outgoing peer TLS connection and lends out its bytes, guarded by a small locked state:
 * closed, starting and the connection. connect() resolves the endpoint and the TLS parameters
 * together, dials, records the connection and then awaits its handshake; recording it first lets a
 * shutdown reach a handshake under way. receive() and send() copy the connection out of the lock
 * and tie it to the waiting task, so that cancelling the task closes it. The lock covers state
 * changes alone: closing the connection and running onClose come after it is released.
 */
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"

#include <utility>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Race.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/StreamCancellation.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;

[[noreturn]] void failClosed() { throw PeerTLSFailure(PeerTLSError::closed); }
[[noreturn]] void failAdapter() { throw GatewayFailure(GatewayError::adapterViolation); }

bool isChunkLength(std::size_t length) { return length >= 1 && length <= GatewayByteStream::maximumChunkLength; }

/// Both results, the two operations run at once. The first failure ends the
/// other, which has ended before this returns: each contender of the race
/// ends only once both results are in, so the race's first end is either
/// both successes or a failure.
template <class A, class B>
awaitable<std::pair<A, B>> concurrently(awaitable<A> first, awaitable<B> second) {
    struct Results {
        std::optional<A> first;
        std::optional<B> second;
        runtime::Completion<> firstIn, secondIn;
    };
    auto results = std::make_shared<Results>();
    auto runFirst = [](std::shared_ptr<Results> results, awaitable<A> operation) -> awaitable<void> {
        A value = co_await std::move(operation);
        results->first.emplace(std::move(value));
        results->firstIn.resume();
        // Ending here at once would win the race and cut the other operation short. With an
        // endpoint after 10 ms and parameters after 300 ms, this contender waits the remaining 290
        // ms; if the parameters fail instead, that failure ends the race and this wait.
        co_await results->secondIn.wait();
    };
    auto runSecond = [](std::shared_ptr<Results> results, awaitable<B> operation) -> awaitable<void> {
        B value = co_await std::move(operation);
        results->second.emplace(std::move(value));
        results->secondIn.resume();
        co_await results->firstIn.wait();
    };
    std::vector<awaitable<void>> contenders;
    contenders.push_back(runFirst(results, std::move(first)));
    contenders.push_back(runSecond(results, std::move(second)));
    auto racing = runtime::race(std::move(contenders));
    co_await std::move(racing);
    // Both optionals are filled here: a contender ends without an error only after its own result
    // is stored and the other's is announced.
    co_return std::pair<A, B>(std::move(*results->first), std::move(*results->second));
}

/// Closes the connection when the waiting task is cancelled. The closure is
/// made here, outside any co_await expression: g++ 12 may destroy a temporary
/// there twice, which for a captured shared_ptr frees the connection early.
awaitable<StreamCancellationGuard> closeOnCancellation(std::shared_ptr<PeerTLSConnection> connection) {
    std::function<void()> close = [connection] { connection->close(); };
    return StreamCancellationGuard::install(std::move(close));
}

// The stream's operations hold the client until they end, however long the
// stream that started them lives.
awaitable<std::optional<Bytes>> receiveThrough(std::shared_ptr<PeerTLSClient> client, std::size_t maximumLength) {
    auto receiving = client->receive(maximumLength);
    co_return co_await std::move(receiving);
}

awaitable<void> sendThrough(std::shared_ptr<PeerTLSClient> client, Bytes bytes, GatewayWritePermit permit) {
    auto sending = client->send(std::move(bytes), std::move(permit));
    co_await std::move(sending);
}

}  // namespace

std::shared_ptr<PeerTLSClient> PeerTLSClient::create(EndpointProvider endpoint, std::string applicationProtocol,
                                                     std::function<void()> onClose,
                                                     PeerTLSConnection::PathFilter acceptsPath,
                                                     ParametersProvider parameters) {
    // The constructor is private and so out of reach of std::make_shared; the client must live in
    // a shared_ptr because connect() and stream() call shared_from_this().
    return std::shared_ptr<PeerTLSClient>(new PeerTLSClient(std::move(endpoint), std::move(applicationProtocol),
                                                            std::move(onClose), std::move(acceptsPath),
                                                            std::move(parameters)));
}

std::shared_ptr<PeerTLSClient> PeerTLSClient::create(net::TransportEndpoint endpoint, std::string applicationProtocol,
                                                     ParametersProvider parameters) {
    // The coroutine reads the endpoint from the closure, which endpoint_ keeps; connect() holds
    // the client, and so the closure, until resolving ends.
    EndpointProvider fixed = [endpoint = std::move(endpoint)]() -> awaitable<net::TransportEndpoint> {
        co_return endpoint;
    };
    return create(std::move(fixed), std::move(applicationProtocol), [] {},
                  [](const net::TransportPath&) { return true; }, std::move(parameters));
}

PeerTLSClient::PeerTLSClient(EndpointProvider endpoint, std::string applicationProtocol, std::function<void()> onClose,
                             PeerTLSConnection::PathFilter acceptsPath, ParametersProvider parameters)
    : endpoint_(std::move(endpoint)),
      onClose_(std::move(onClose)),
      acceptsPath_(std::move(acceptsPath)),
      applicationProtocol_(std::move(applicationProtocol)),
      parameters_(std::move(parameters)) {}

PeerTLSClient::~PeerTLSClient() { shutdown(); }

awaitable<std::shared_ptr<PeerTLSConnection>> PeerTLSClient::connect() {
    // Alive until connect ends, also when its caller lets go meanwhile.
    auto self = shared_from_this();
    AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::peerConnection);
    std::shared_ptr<PeerTLSConnection> connection;
    std::exception_ptr failure;
    try {
        auto establishing = establish();
        connection = co_await std::move(establishing);
    } catch (...) {
        failure = std::current_exception();
    }
    span.finish(failure);
    if (!failure) co_return connection;
    // A refused second connect() also comes through here, so it closes the connection that a first
    // call may still be waiting on, and that first call then fails as well.
    shutdown();
    std::rethrow_exception(failure);
}

awaitable<std::shared_ptr<PeerTLSConnection>> PeerTLSClient::establish() {
    // Cancelling the waiting task shuts the client down, which closes the
    // connection and so ends whatever step is waiting on it.
    std::function<void()> shutDown = [this] { shutdown(); };
    auto installing = StreamCancellationGuard::install(std::move(shutDown));
    auto guard = co_await std::move(installing);
    // Test and mark happen under one lock, so of two calls at the same moment one gets through.
    // starting is not reset after a failure, which makes a client good for a single attempt.
    bool refused = state_.withLock([](State& state) {
        if (state.closed || state.starting) return true;
        state.starting = true;
        return false;
    });
    if (refused) failClosed();

    auto resolving = concurrently(endpoint_(), parameters_());
    auto guardedResolve = guard.await(std::move(resolving));
    auto resolved = co_await std::move(guardedResolve);
    // A task cancelled during the wait must not go on to dial.
    guard.throwIfCancelled();

    auto connection = PeerTLSConnection::dial(std::move(resolved.first), std::move(resolved.second),
                                              applicationProtocol_, HostAccessClock::live(), acceptsPath_);
    // shutdown() may have run while the endpoint was being resolved, when there was no connection
    // for it to close. The new one is then closed here; once recorded, it is found by a later
    // shutdown().
    bool recorded = state_.withLock([&](State& state) {
        if (state.closed) return false;
        state.connection = connection;
        return true;
    });
    if (!recorded) {
        connection->close();
        failClosed();
    }

    auto handshake = connection->start();
    auto guardedHandshake = guard.await(std::move(handshake));
    co_await std::move(guardedHandshake);
    guard.throwIfCancelled();
    // The handshake may succeed just before shutdown() takes the connection away, so success
    // counts only if the client still holds it.
    bool live = state_.withLock([](const State& state) { return !state.closed && state.connection != nullptr; });
    if (!live) failClosed();
    co_return connection;
}

// A connection that closed by itself stays recorded and is still returned, which is why receive()
// and send() also ask checkUsable().
std::shared_ptr<PeerTLSConnection> PeerTLSClient::liveConnection() const {
    auto connection = currentConnection();
    if (!connection) failClosed();
    return connection;
}

std::shared_ptr<PeerTLSConnection> PeerTLSClient::currentConnection() const {
    // The shared_ptr is copied under the lock, so the caller's connection stays alive even if
    // shutdown() drops the client's own reference a moment later.
    return state_.withLock(
        [](const State& state) { return state.closed ? nullptr : state.connection; });
}

awaitable<std::optional<Bytes>> PeerTLSClient::receive(std::size_t maximumLength) {
    auto connection = liveConnection();
    if (!isChunkLength(maximumLength)) failAdapter();
    auto installing = closeOnCancellation(connection);
    auto guard = co_await std::move(installing);
    // checkUsable() closes a connection that is not ready, so reading before the handshake is done
    // ends that handshake.
    if (!connection->checkUsable()) failClosed();
    auto reading = connection->read(maximumLength);
    auto guardedRead = guard.await(std::move(reading));
    std::optional<Bytes> received = co_await std::move(guardedRead);
    // Bytes that arrive after the deadline or over a path no longer accepted are dropped here, not
    // handed on.
    if (!connection->checkUsable()) failClosed();
    // No value means the end of the stream and passes; an empty value does not. With a maximum of
    // 1024, replies of 1 to 1024 bytes pass, while 0 and 1025 fail.
    if (received && (received->empty() || received->size() > maximumLength)) failAdapter();
    co_return received;
}

awaitable<void> PeerTLSClient::send(Bytes bytes, GatewayWritePermit permit) {
    auto connection = liveConnection();
    if (!isChunkLength(bytes.size())) failAdapter();
    auto installing = closeOnCancellation(connection);
    auto guard = co_await std::move(installing);
    // Waiting for room can outlast the deadline or the path, so usability is tested after it,
    // right before the bytes and their permit are handed over.
    auto waiting = connection->waitForSendSpace();
    auto guardedWait = guard.await(std::move(waiting));
    co_await std::move(guardedWait);
    if (!connection->checkUsable()) failClosed();
    auto writing = connection->write(std::move(bytes), std::move(permit));
    auto guardedWrite = guard.await(std::move(writing));
    co_await std::move(guardedWrite);
}

void PeerTLSClient::close() { shutdown(); }

void PeerTLSClient::shutdown() {
    // Nothing when already closed; otherwise the connection, which may be none.
    auto taken = state_.withLock([](State& state) -> std::optional<std::shared_ptr<PeerTLSConnection>> {
        if (state.closed) return std::nullopt;
        // Set before anything is closed, so an onClose that calls close() again finds the client
        // closed and returns, and onClose runs once.
        state.closed = true;
        return std::exchange(state.connection, nullptr);
    });
    if (!taken) return;
    if (*taken) (*taken)->close();
    if (onClose_) onClose_();
}

// The connection judges the deadline itself and closes when it refuses it, for instance one
// already past.
void PeerTLSClient::setAuthorizationDeadline(runtime::ContinuousInstant deadline) {
    if (auto connection = currentConnection())
        connection->setDeadline(deadline);
    else
        shutdown();
}

std::optional<GatewayConnectionPath> PeerTLSClient::connectionPath() const {
    auto connection = currentConnection();
    return connection ? connection->connectionPath() : std::nullopt;
}

std::optional<GatewayTransportBufferSnapshot> PeerTLSClient::transportSnapshot() const {
    auto connection = currentConnection();
    return connection ? connection->transportSnapshot() : std::nullopt;
}

GatewayByteStream PeerTLSClient::stream() {
    auto self = shared_from_this();
    // Each closure owns a reference to the client, so the stream, or a copy of one closure, keeps
    // it alive; the client holds no stream, so no cycle arises.
    return GatewayByteStream{
        [self](std::size_t maximumLength) { return receiveThrough(self, maximumLength); },
        [self](Bytes bytes, GatewayWritePermit permit) {
            return sendThrough(self, std::move(bytes), std::move(permit));
        },
        [self] { self->close(); },
        [self](runtime::ContinuousInstant deadline) { self->setAuthorizationDeadline(deadline); },
        [self] { return self->connectionPath(); },
        [self] { return self->transportSnapshot(); },
    };
}

}  // namespace vantely
