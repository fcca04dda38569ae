/*
 * Runs a traversal session under one lifetime, so that failure, timeout and cancellation all end
 * the same way, by closing that lifetime. create makes the lifetime first and hands it to the
 * session. start runs the session's own start with a deadline and a cancellation hook beside it,
 * either of which closes the lifetime, then collects the outcome. Snapshots and carrier attachment
 * go through the session's isolated call, and longer work runs as tasks of the lifetime.
 */
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"

#include <exception>
#include <utility>

#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Closes the lifetime, held weakly: a tunnel its owner let go (which closed
/// it) is not kept alive by its own deadline.
std::function<void()> closingWeakly(std::weak_ptr<TraversalLifetime> lifetime) {
    return [lifetime] {
        if (auto alive = lifetime.lock()) alive->close();
    };
}

}  // namespace

std::shared_ptr<AdaptivePeerTunnel> AdaptivePeerTunnel::create(OpaqueRelayStream wire, UUID sessionID, RelayRole role,
                                                               PairingSigner signer, PairingDevice peer,
                                                               TraversalConfiguration configuration,
                                                               TraversalSession::PathObserver onPath,
                                                               TraversalSession::Environment environment) {
    // Reads the executor before `environment` is moved into the session below; the order matters.
    auto lifetime = std::make_shared<TraversalLifetime>(environment.executor);
    auto session = TraversalSession::create(std::move(wire), sessionID, role, std::move(signer), std::move(peer),
                                            std::move(configuration), lifetime, std::move(onPath),
                                            std::move(environment));
    return std::make_shared<AdaptivePeerTunnel>(std::move(lifetime), std::move(session));
}

AdaptivePeerTunnel::AdaptivePeerTunnel(std::shared_ptr<TraversalLifetime> lifetime,
                                       std::shared_ptr<TraversalSession> session)
    : lifetime(std::move(lifetime)), session_(std::move(session)) {}

AdaptivePeerTunnel::~AdaptivePeerTunnel() { close(); }

asio::awaitable<OpaqueRelayStream> AdaptivePeerTunnel::start() {
    // Copies: the coroutine must not depend on the caller keeping the tunnel.
    auto lifetime = this->lifetime;
    auto session = session_;
    // Spawned before the session's start, so the time limit covers all of it.
    auto deadline = runtime::spawn(
        session->executor(),
        runtime::expireAfter(session->clock(), TraversalTimings::startDeadline, closingWeakly(lifetime)));
    auto token = co_await runtime::currentCancellation();
    // Registered before the isCancelled check below, so a cancellation arriving between the two
    // still closes the lifetime. The hook holds the lifetime itself, not the tunnel.
    auto cancelling = token.onCancel([lifetime] { lifetime->close(); });
    // Declared outside the try so that the cleanup can reach it, even when cancellation threw
    // before it was assigned.
    runtime::Task<OpaqueRelayStream> starting;
    std::exception_ptr failure;
    try {
        if (token.isCancelled()) runtime::throwTaskCancellation();
        // On the session's strand: the start is one of its operations.
        starting = runtime::spawn(session->executor(), [session] { return session->start(); });
        OpaqueRelayStream stream = co_await starting.value();
        // Once the stream is ready, the hook and the deadline must go: left in place, a later
        // cancellation of the caller or the expiring deadline would close a tunnel already in use.
        cancelling.reset();
        deadline.cancel();
        co_return stream;
    } catch (...) {
        // Kept rather than rethrown at once, so that the code below can replace it and close
        // everything first.
        failure = std::current_exception();
    }
    // A cancelled caller fails as cancelled, even when the closed session's
    // own failure reached it first.
    if (token.isCancelled()) failure = std::make_exception_ptr(runtime::TaskCancelled());
    // The deadline or the hook may have closed the lifetime already; closing again is harmless. On
    // a failure of the session itself, this is the call that ends its other work.
    lifetime->close();
    starting.cancel();
    cancelling.reset();
    deadline.cancel();
    std::rethrow_exception(failure);
}

void AdaptivePeerTunnel::close() { lifetime->close(); }

asio::awaitable<NetworkBenchmarkSnapshot> AdaptivePeerTunnel::benchmarkSnapshot() {
    // Runs through the session's isolated call, since the session's state is not read directly
    // from the caller's context. The result is named before it is awaited for the reason given in
    // attachTCPCarrier.
    auto snapshot = session_->isolated([](TraversalSession& running) { return running.benchmarkSnapshot(); });
    NetworkBenchmarkSnapshot value = co_await std::move(snapshot);
    co_return value;
}

asio::awaitable<TraversalSession::Snapshot> AdaptivePeerTunnel::snapshot() const {
    auto reading = session_->isolated([](TraversalSession& running) { return running.snapshot(); });
    TraversalSession::Snapshot value = co_await std::move(reading);
    co_return value;
}

void AdaptivePeerTunnel::spawnOverSession(SessionWork work) const {
    lifetime->spawn([session = session_, work = std::move(work)] { return work(session); });
}

asio::awaitable<void> AdaptivePeerTunnel::attachTCPCarrier(std::shared_ptr<PeerTLSConnection> connection,
                                                           TraversalTCPAttachment::Request request, Bytes challenge) {
    // Awaited as a named value: a temporary awaited in place would have its captures destroyed twice.
    auto attaching = session_->isolated([connection = std::move(connection), request = std::move(request),
                                         challenge = std::move(challenge)](TraversalSession& running) mutable {
        // The lambda is mutable so that it can move its captures on instead of copying them; they
        // are spent after one call.
        return running.attachTCPCarrier(std::move(connection), std::move(request), std::move(challenge));
    });
    co_await std::move(attaching);
}

}  // namespace vantely
