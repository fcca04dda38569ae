#include <map>
#include <utility>
#include <vector>

#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"
#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

// An available activation: the accept loop hands each peer to the gateway
// (at most 8 at a time), the policy loop keeps the listener's policy in step
// with the gateway's checks and runs the gateway's due refreshes. Whichever
// loop ends first ends the activation.

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// One of the serving loops: however it ends, it ends the serving. The
/// listener and the admission close first, so the other loop's waits end.
asio::awaitable<void> endingServing(asio::awaitable<void> loop, std::function<void()> closeAll) {
    try {
        co_await std::move(loop);
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
    throw GatewayFailure(GatewayError::closed);
}

/// The gateway's shared refresh, whose new freshness deadline the worker does not need.
asio::awaitable<void> refreshGatewayPolicy(std::shared_ptr<HostGateway> gateway) {
    auto refreshing = gateway->refreshPolicy();
    co_await std::move(refreshing);
}

/// Cancels the peers still being served and waits for them, also in a cancelled task.
asio::awaitable<void> endPeers(const std::map<std::uint64_t, runtime::Task<void>>& peers) {
    std::vector<runtime::Task<void>> tasks;
    for (const auto& [index, task] : peers) tasks.push_back(task);
    const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto ending = runtime::cancelAndAwaitAll(tasks);
    co_await std::move(ending);
    co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
}

}  // namespace

void AfterLoginWorker::admitPeer(const IncomingGatewayPeer& peer, const UUID& id,
                                 const runtime::CancellationToken& token) {
    try {
        loadAndApply();
    } catch (const WorkerIntentFailure& failure) {
        peer.stream.close();
        // Another writer holds the lock: this peer goes, the activation stays.
        if (failure.code() != WorkerIntentError::busy) failStorage();
        throw;
    } catch (...) {
        peer.stream.close();
        failStorage();
        throw;
    }
    if (isCurrent(id) && intentEnabled() && value_.phase == Phase::available && !token.isCancelled()) return;
    peer.stream.close();
    throw GatewayFailure(GatewayError::closed);
}

asio::awaitable<void> AfterLoginWorker::serve(ActivationPlan plan, IncomingGatewayPeer peer) {
    auto token = co_await runtime::currentCancellation();
    {
        auto worker = plan.worker.lock();
        if (!worker) {
            peer.stream.close();
            runtime::throwTaskCancellation();
        }
        auto admitting = worker->isolated([raw = worker.get(), &peer, &plan, &token] {
            raw->admitPeer(peer, plan.id, token);
        });
        // The session may outlast the worker: only the checks hold it.
        worker.reset();
        co_await std::move(admitting);
    }
    auto serving = plan.gateway->serve(peer.stream, peer.identity);
    co_await std::move(serving);
}

asio::awaitable<void> AfterLoginWorker::serveListener(const ActivationPlan& plan, PreparedAfterLoginListener listener) {
    auto closeAll = [plan] { plan.closeAll(); };
    std::vector<asio::awaitable<void>> loops;
    loops.push_back(endingServing(acceptPeers(plan, listener), closeAll));
    loops.push_back(endingServing(followPolicy(plan, listener), closeAll));
    auto serving = runtime::race(std::move(loops));
    co_await std::move(serving);
}

asio::awaitable<void> AfterLoginWorker::acceptPeers(ActivationPlan plan, PreparedAfterLoginListener listener) {
    auto token = co_await runtime::currentCancellation();
    // Peer children not yet counted out, and the indexes of those that ended, in order.
    std::map<std::uint64_t, runtime::Task<void>> peers;
    runtime::AsyncStream<std::uint64_t> ended;
    std::uint64_t nextIndex = 0;
    std::exception_ptr failure;
    try {
        while (!token.isCancelled()) {
            auto accepting = listener.next();
            std::optional<IncomingGatewayPeer> peer = co_await std::move(accepting);
            if (!peer) throw GatewayFailure(GatewayError::closed);
            const std::uint64_t index = nextIndex++;
            peers.emplace(index, runtime::spawn(plan.executor, [plan, peer = *peer, ended, index]() -> asio::awaitable<void> {
                try {
                    auto serving = serve(plan, peer);
                    co_await std::move(serving);
                } catch (...) {
                    // One peer's failure is its own: its stream goes, serving goes on.
                    peer.stream.close();
                }
                ended.yield(index);
            }));
            if (token.isCancelled()) break;
            if (peers.size() == peerLimit) {
                auto waiting = ended.next();
                std::optional<std::uint64_t> done = co_await std::move(waiting);
                if (done) peers.erase(*done);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    auto ending = endPeers(peers);
    co_await std::move(ending);
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> AfterLoginWorker::followPolicy(ActivationPlan plan, PreparedAfterLoginListener listener) {
    auto token = co_await runtime::currentCancellation();
    std::uint64_t lastChecks = 0;
    while (!token.isCancelled()) {
        auto sleeping = plan.clock.sleepUntil(plan.clock.read().instant + GatewayTimings::policyLoopInterval);
        co_await std::move(sleeping);
        bool refreshRequested = false;
        if (auto worker = plan.worker.lock()) {
            auto taking = worker->isolated([raw = worker.get(), id = plan.id] { return raw->takeRefreshRequest(id); });
            worker.reset();
            refreshRequested = co_await std::move(taking);
        }
        if (refreshRequested) {
            auto refreshing = listener.refreshPolicy();
            co_await std::move(refreshing);
        }
        auto reading = plan.gateway->policyWork();
        HostGateway::PolicyWork work = co_await std::move(reading);
        if (!work.isOpen) throw GatewayFailure(GatewayError::closed);
        if (work.connectionCount >= 1 && work.refreshAt && !(plan.clock.read().instant < *work.refreshAt)) {
            auto refreshing = raceHandshakeDeadline(
                plan.clock, plan.clock.read().instant + GatewayTimings::activationStepLimit,
                [&plan] { plan.closeAll(); }, refreshGatewayPolicy(plan.gateway));
            co_await std::move(refreshing);
        }
        auto rereading = plan.gateway->policyWork();
        work = co_await std::move(rereading);
        if (work.checks != lastChecks) {
            auto refreshing = listener.refreshPolicy();
            co_await std::move(refreshing);
            if (auto worker = plan.worker.lock()) {
                auto recording = worker->isolated([raw = worker.get(), &plan, checks = work.checks, &token] {
                    raw->recordPolicyChecks(plan.id, checks, token);
                });
                worker.reset();
                co_await std::move(recording);
            }
            lastChecks = work.checks;
        }
    }
}

}  // namespace vantely
