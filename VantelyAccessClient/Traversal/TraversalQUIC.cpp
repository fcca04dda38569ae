/*
 * Runs one end of the carrier around a single locked State. On the host, listen() installs a
 * listener whose stream handler calls adopt(), which meets accepted() in either order through the
 * peer and accepting slots; on the controller, connect() fills peer itself. Both then start the
 * connection and return it as a stream record. Connections and waiters are closed, resumed or
 * failed outside the lock, except that accepted() completes its own arrival under it, and once
 * close() has run no slot is filled again.
 */
#include "VantelyAccessClient/Traversal/TraversalQUIC.hpp"

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using AdoptedConnection = std::shared_ptr<PeerTLSConnection>;

std::exception_ptr closedError() { return std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed)); }

}  // namespace

TraversalQUIC::TraversalQUIC(asio::any_io_executor executor) : executor_(std::move(executor)) {}

std::shared_ptr<TraversalQUIC> TraversalQUIC::make(asio::any_io_executor executor) {
    // The constructor is private, which rules out std::make_shared. The object has to be owned by
    // a shared_ptr, because the callbacks reach it through weak_from_this().
    return std::shared_ptr<TraversalQUIC>(new TraversalQUIC(std::move(executor)));
}

TraversalQUIC::~TraversalQUIC() { close(); }

net::QUICParameters TraversalQUIC::parameters(const PeerTLSIdentity& identity, Bytes peerKey) {
    // The check owns its copy of the key, since it is called during a later handshake. A chain
    // that yields no signing key is refused like one with another key.
    net::PeerChainCheck check = [peerKey = std::move(peerKey)](const std::vector<Bytes>& chain) {
        auto key = PeerTLSOptions::peerSigningKey(chain);
        return key && *key == peerKey;
    };
    return {identity.credentials(), std::string(applicationProtocol), std::move(check)};
}

std::shared_ptr<PeerTLSConnection> TraversalQUIC::wrap(std::shared_ptr<net::SecureTransport> stream) const {
    return PeerTLSConnection::wrap(std::move(stream), std::string(applicationProtocol), std::nullopt,
                                   HostAccessClock::live(), [] {});
}

asio::awaitable<void> TraversalQUIC::listen(const PeerTLSIdentity& identity, Bytes peerKey,
                                            std::shared_ptr<net::QUICDatagramPath> path) {
    auto token = co_await runtime::currentCancellation();
    // The callbacks hold weak references so that a registration or handler never keeps the carrier
    // alive; the listener belongs to state_, and a strong capture in its handlers would form a
    // cycle.
    std::weak_ptr<TraversalQUIC> weak = weak_from_this();
    auto whileListening = token.onCancel([weak] {
        if (auto self = weak.lock()) self->close();
    });
    // Covers a task that was already cancelled on arrival, before any listener is opened.
    if (token.isCancelled()) {
        close();
        runtime::throwTaskCancellation();
    }

    net::QUICListener::Handlers handlers{
        .stream =
            [weak](std::shared_ptr<net::SecureTransport> stream) {
                if (auto self = weak.lock()) self->adopt(std::move(stream));
            },
        .ended =
            [weak](boost::system::error_code) {
                if (auto self = weak.lock()) self->close();
            },
    };
    auto listener =
        net::QUICListener::open(executor_, std::move(path), parameters(identity, std::move(peerKey)), std::move(handlers));
    // The listener was opened without the lock, so close() or another listen() may have come
    // first; the slot is therefore tested and filled in one step.
    bool recorded = state_.withLock([&](State& current) {
        if (current.closed || current.listener) return false;
        current.listener = std::move(listener);
        return true;
    });
    // A refused listener closes here, outside the lock.
    if (!recorded) throw PeerTLSFailure(PeerTLSError::closed);
}

void TraversalQUIC::adopt(std::shared_ptr<net::SecureTransport> stream) {
    auto connection = wrap(std::move(stream));
    // The waiter is moved out under the lock and resumed after it, so the resumed code can take
    // the lock itself.
    std::optional<runtime::Completion<AdoptedConnection>> waiting;
    bool adopted = state_.withLock([&](State& current) {
        // The first stream wins; a later one, or one arriving after close(), is closed below
        // without disturbing the first.
        if (current.closed || current.peer) return false;
        current.peer = connection;
        waiting = std::exchange(current.accepting, std::nullopt);
        return true;
    });
    if (!adopted) return connection->close();
    if (waiting) waiting->resume(connection);
}

asio::awaitable<OpaqueRelayStream> TraversalQUIC::accepted() {
    auto token = co_await runtime::currentCancellation();
    std::weak_ptr<TraversalQUIC> weak = weak_from_this();
    auto whileWaiting = token.onCancel([weak] {
        if (auto self = weak.lock()) self->close();
    });
    if (token.isCancelled()) {
        close();
        runtime::throwTaskCancellation();
    }

    runtime::Completion<AdoptedConnection> arrival;
    // If the stream came first, arrival is completed here and the wait below has its result
    // already. Otherwise the waiter is left for adopt() to resume or close() to fail. One critical
    // section covers both cases, so a stream cannot slip in between the test and the registration.
    bool usable = state_.withLock([&](State& current) {
        if (current.closed || current.accepting) return false;
        if (current.peer)
            arrival.resume(current.peer);
        else
            current.accepting = arrival;
        return true;
    });
    if (!usable) throw PeerTLSFailure(PeerTLSError::closed);
    AdoptedConnection connection;
    try {
        connection = co_await arrival.wait();
    } catch (...) {
        // The cancellation closed the carrier, which failed the wait first.
        if (token.isCancelled()) runtime::throwTaskCancellation();
        throw;
    }
    // adopt() passes the connection on unstarted, so the handshake runs in this task and its
    // failure reaches this caller.
    co_await connection->start();
    co_return record(connection);
}

asio::awaitable<OpaqueRelayStream> TraversalQUIC::connect(std::shared_ptr<net::QUICDatagramPath> path,
                                                          const PeerTLSIdentity& identity, Bytes peerKey) {
    AdoptedConnection connection = wrap(net::dialQUIC(executor_, std::move(path), parameters(identity, std::move(peerKey))));
    // Dialling comes before the slot is claimed, so a carrier that was closed or already has a
    // peer must end the new connection itself.
    bool recorded = state_.withLock([&](State& current) {
        if (current.closed || current.peer) return false;
        current.peer = connection;
        return true;
    });
    if (!recorded) {
        connection->close();
        throw PeerTLSFailure(PeerTLSError::closed);
    }
    // A failed start leaves the connection recorded; close() ends it.
    co_await connection->start();
    co_return record(connection);
}

void TraversalQUIC::close() {
    // Swapping the whole state out makes repeated calls harmless, as a second one finds empty
    // slots. The endings run outside the lock, so a handler that calls close() again does not meet
    // a lock held by this call.
    State old = state_.withLock([](State& current) {
        State closed;
        closed.closed = true;
        return std::exchange(current, std::move(closed));
    });
    if (old.listener) old.listener->close();
    if (old.peer) old.peer->close();
    if (old.accepting) old.accepting->fail(closedError());
}

OpaqueRelayStream TraversalQUIC::record(const AdoptedConnection& connection) {
    GatewayByteStream stream = connection->gatewayStream();
    std::weak_ptr<TraversalQUIC> weak = weak_from_this();
    // Receiving and sending hold the gateway stream directly, while close goes through the carrier
    // and so ends the listener as well; it does nothing once the carrier is gone. finishWrites
    // completes at once and signals nothing to the peer.
    return OpaqueRelayStream{
        .receive = [stream]() { return stream.receiveChunk(OpaqueRelayStream::maximumMessageSize); },
        .send = [stream](Bytes message) { return stream.sendChunk(std::move(message), GatewayWritePermit::unrestricted()); },
        .close =
            [weak] {
                if (auto self = weak.lock()) self->close();
            },
        .finishWrites = []() -> asio::awaitable<void> { co_return; },
    };
}

}  // namespace vantely
