/*
 * Ends a benchmark host and answers questions about it while it is open. stop() takes the whole
 * state out from under the lock, so one caller alone gets the listener, relay, mapping and tasks
 * to close, and then leaves a cleanup task behind. stopAndSettle() waits for that task within a
 * limit. Code that adds to the state checks `closed` under the same lock, so what it stores is
 * either seen by stop() or refused.
 */
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHost.hpp"

#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/PeerTLS/LoopbackEndpoint.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {

namespace {

// Takes the clock and the task by value: the coroutine runs as a task of its own and may outlive
// the frame that started it.
runtime::asio::awaitable<void> awaitCleanupWithin(runtime::Clock clock, runtime::Task<void> cleanup) {
    auto timed = runtime::withTimeout(std::move(clock), NetworkBenchmarkHost::settleLimit, cleanup.join());
    co_await std::move(timed);
}

}  // namespace

NetworkBenchmarkHost::Environment::Environment() : now(runtime::wallSeconds), executor(traversalExecutor()) {}

void NetworkBenchmarkHost::State::releaseTrial(const std::optional<UUID>& trial) {
    // Comparing first keeps a trial that ends late from clearing the id of one admitted after it.
    if (active == trial) active.reset();
}

std::shared_ptr<NetworkBenchmarkHost> NetworkBenchmarkHost::create(Parts parts) {
    // Plain new, because std::make_shared cannot reach the private constructor.
    return std::shared_ptr<NetworkBenchmarkHost>(new NetworkBenchmarkHost(std::move(parts)));
}

NetworkBenchmarkHost::NetworkBenchmarkHost(Parts parts) : parts_(std::move(parts)) {}

// The tasks that stop() spawns run static coroutines on copies of the parts, so they can outlast
// the object destroyed here.
NetworkBenchmarkHost::~NetworkBenchmarkHost() { stop(); }

NetworkBenchmarkLink NetworkBenchmarkHost::currentLink() const {
    // The clock is read outside the lock: it may be a test's, which locks too.
    const runtime::ContinuousInstant now = parts_.clock.now();
    auto link = state_.withLock([&](const State& state) -> std::optional<NetworkBenchmarkLink> {
        // The deadline itself already counts as expired.
        if (state.closed || now >= parts_.deadline) return std::nullopt;
        return state.link;
    });
    if (!link) throw NetworkBenchmarkFailure(NetworkBenchmarkError::expired);
    return std::move(*link);
}

bool NetworkBenchmarkHost::isClosed() const {
    return state_.withLock([](const State& state) { return state.closed; });
}

void NetworkBenchmarkHost::stop() {
    State stopped;
    stopped.closed = true;
    // The replacement has `closed` set and everything else at its defaults, so the link is gone at
    // once. An empty result means an earlier call took the state, and this one has nothing to do.
    std::optional<State> taken = state_.close(std::move(stopped));
    if (!taken) return;
    if (taken->listener) taken->listener->close();
    if (taken->relay) taken->relay->close();
    if (taken->mapping) taken->mapping->close();
    // Cancelled but not joined: watchExpiry is one of these tasks and calls stop() itself, so
    // joining here would make it wait for its own end.
    for (const auto& task : taken->tasks) task.cancel();
    emit(NetworkBenchmarkHostEvent::stopped());
    // Nothing here waits for the withdrawal: stop() never waits on the network.
    auto withdrawal =
        runtime::spawn(parts_.executor, withdrawInvitation(parts_.signer, parts_.invitation, parts_.sharing, parts_.now()));
    auto cleanup =
        runtime::spawn(parts_.executor, awaitCleanup(std::move(withdrawal), std::move(taken->mapping), taken->tasks));
    state_.withLock([&](State& state) { state.cleanup = std::move(cleanup); });
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::stopAndSettle() {
    stop();
    // The handle is copied out so that the lock is not held during the wait.
    const auto cleanup = state_.withLock([](const State& state) { return state.cleanup; });
    if (!cleanup) co_return;
    // A task of its own, so that a cancelled caller still waits.
    auto settling = runtime::runPastCancellation(parts_.executor, awaitCleanupWithin(parts_.clock, cleanup));
    co_await std::move(settling);
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::awaitCleanup(runtime::Task<void> withdrawal,
                                                                  std::shared_ptr<TraversalMappingLease> mapping,
                                                                  std::vector<runtime::Task<void>> tasks) {
    // All of these are already under way, so waiting in turn takes about as long as the slowest,
    // not the sum.
    if (mapping) {
        auto releasing = mapping->released();
        co_await std::move(releasing);
    }
    for (const auto& task : tasks) {
        auto ending = task.join();
        co_await std::move(ending);
    }
    auto withdrawing = withdrawal.join();
    co_await std::move(withdrawing);
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::withdrawInvitation(PairingSigner signer,
                                                                        SignedPairing<TemporaryInvitation> invitation,
                                                                        TemporarySharingTransport sharing,
                                                                        std::int64_t issuedAt) {
    try {
        auto signing = signer.sign(TemporaryInvitationWithdrawal{std::move(invitation), issuedAt});
        auto withdrawal = co_await std::move(signing);
        // The reply is not looked at, so a refusal by the service passes as quietly as an
        // exception.
        auto sending = sharing.send(TemporarySharingCommand{TemporarySharingCommand::Withdraw{std::move(withdrawal)}});
        co_await std::move(sending);
    } catch (...) {
        // The invitation expires at the service in any case.
    }
}

void NetworkBenchmarkHost::registerTask(runtime::Task<void> task) {
    // The check and the insertion share one lock: a task is either in the list stop() takes or
    // refused here, never lost between the two.
    const bool kept = state_.withLock([&](State& state) {
        if (state.closed) return false;
        state.tasks.push_back(task);
        return true;
    });
    if (!kept) task.cancel();
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::watchExpiry(std::weak_ptr<NetworkBenchmarkHost> host) {
    runtime::Clock::duration remaining{};
    runtime::Clock clock;
    {
        // The strong reference ends with this block; held through the sleep, it would keep an
        // abandoned host alive until its deadline.
        auto strong = host.lock();
        if (!strong) co_return;
        clock = strong->parts_.clock;
        // Measured from now, so time spent opening is already taken off: with 600 s at first and 4
        // s of opening, it sleeps 596 s.
        remaining = strong->parts_.deadline - clock.now();
    }
    auto sleeping = clock.sleep(remaining);
    co_await std::move(sleeping);
    if (auto strong = host.lock()) strong->stop();
}

runtime::asio::awaitable<NetworkBenchmarkSnapshot> NetworkBenchmarkHost::snapshot(
    std::shared_ptr<PeerTLSConnection> connection) {
    NetworkBenchmarkSnapshot snapshot = connection->benchmarkSnapshot();
    auto relay = state_.withLock([](const State& state) { return state.relay; });
    const auto remote = connection->remoteEndpoint();
    // A relayed or traversal connection reaches the listener from the
    // loopback address: its tunnel tells the path, not the loopback hop.
    if (remote && isLoopbackEndpoint(net::TransportEndpoint{*remote})) {
        std::optional<NetworkBenchmarkSnapshot> tunnel;
        // A supplied source takes precedence over the relay scope. If neither knows the port, the
        // loopback connection's own snapshot stays.
        if (parts_.tunnelSnapshot) {
            auto asking = parts_.tunnelSnapshot(remote->port);
            tunnel = co_await std::move(asking);
        } else if (relay) {
            auto asking = relay->benchmarkSnapshot(remote->port);
            tunnel = co_await std::move(asking);
        }
        if (tunnel) snapshot = std::move(*tunnel);
    }
    // Set only now, because a tunnel's snapshot replaces the whole value and would wipe out both
    // fields. In the two published states the relay scope is asked for its current view; in the
    // others the host's own record stands.
    snapshot.tcpMapping = state_.withLock([](const State& state) {
        using MappingState = NetworkBenchmarkMappingDiagnostics::State;
        const bool published = state.mappingDiagnostics.state == MappingState::noEligibleEndpoint ||
                               state.mappingDiagnostics.state == MappingState::advertised;
        return published && state.relay ? state.relay->mappingDiagnostics() : state.mappingDiagnostics;
    });
    snapshot.testPolicy = parts_.transport.testPolicy;
    co_return snapshot;
}

void NetworkBenchmarkHost::emit(NetworkBenchmarkHostEvent event) const {
    if (parts_.event) parts_.event(std::move(event));
}

}  // namespace vantely
