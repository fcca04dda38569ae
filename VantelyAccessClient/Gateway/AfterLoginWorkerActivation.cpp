/*
 * Takes one activation from its scheduling through start-up to teardown. Methods that touch worker
 * state run on the worker, while the coroutines carry a copied plan with a weak pointer and reach
 * that state through isolated(). The worker methods compare the plan's id with the current
 * activation, so a late call from a superseded one changes no phase or counter here. The cycle
 * closes in finishActivation, which empties activation_ and may call scheduleActivation again.
 */
#include <algorithm>
#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"

// One activation: scheduled by the worker, then a task of its own that
// confirms the intent, prepares the listener, starts the gateway and the
// listener, serves, and finally tears everything down and hands back to the
// worker, which schedules the next one when the intent still asks for it.

namespace vantely {

namespace asio = runtime::asio;

// Reached from the start deadlines, the serving loops and tearDown, so it can run several times
// for one plan.
void AfterLoginWorker::ActivationPlan::closeAll() const {
    scope->close();
    gateway->closeAdmission();
}

void AfterLoginWorker::scheduleActivation(runtime::ContinuousClock::duration delay) {
    // A set activation_ blocks a second one, so at most one activation is held at a time.
    if (terminated_ || !intentValid_ || activation_ || !intentEnabled() || !networking_.isQualified) return;
    // An inhibited revision also blocks older ones: with 7 inhibited, revisions 6 and 7 stay off
    // and 8 may start.
    if (inhibitedRevision_ && intent_->revision <= *inhibitedRevision_) return;
    const bool immediate = delay == runtime::ContinuousClock::duration::zero();
    publish(&AfterLoginWorkerSnapshot::phase, immediate ? Phase::starting : Phase::waitingForPolicy);
    // Fixed now: the wait counts from the scheduling, not from when the task first runs.
    ActivationPlan plan{weak_from_this(), UUID::random(), delay, clock_.read().instant + delay, clock_,
                        gateway_,          networking_,   std::make_shared<WorkerListenerScope>(), executor_};
    // The id and the shared scope are copied before the plan is moved into the task, so the worker
    // and the task refer to the same scope.
    Activation activation{plan.id, plan.scope, {}};
    activation.task = runtime::spawn(executor_, runActivation(std::move(plan)));
    activation_ = std::move(activation);
}

// Reads the intent again because it may have changed during the delay. A false result makes
// activate throw a cancellation, which runActivation still counts as a retry unless the task
// itself was cancelled.
bool AfterLoginWorker::confirmActivation(const UUID& id, const runtime::CancellationToken& token) {
    try {
        loadAndApply();
    } catch (...) {
        return false;
    }
    return isCurrent(id) && intentValid_ && intentEnabled() && !terminated_ && !token.isCancelled();
}

void AfterLoginWorker::markAvailable(const UUID& id, const runtime::CancellationToken& token) {
    // The intent confirmed earlier may have changed while the gateway and listener were starting,
    // so the conditions are tested again.
    if (!isCurrent(id) || !intentValid_ || !intentEnabled() || terminated_ || token.isCancelled()) return;
    if (inhibitedRevision_ && intent_->revision <= *inhibitedRevision_) return;
    publish(&AfterLoginWorkerSnapshot::completedPolicyChecks, std::uint64_t{0});
    publish(&AfterLoginWorkerSnapshot::phase, Phase::available);
    // A successful start ends the run of failures, so the next retry begins at the first delay.
    retryCount_ = 0;
}

void AfterLoginWorker::recordPolicyChecks(const UUID& id, std::uint64_t count, const runtime::CancellationToken& token) {
    if (!isCurrent(id) || value_.phase != Phase::available || terminated_ || token.isCancelled()) return;
    publish(&AfterLoginWorkerSnapshot::completedPolicyChecks, count);
}

bool AfterLoginWorker::takeRefreshRequest(const UUID& id) {
    if (!isCurrent(id)) return false;
    // Reading and clearing in one step means several requests made between two polls lead to a
    // single refresh.
    return std::exchange(refreshRequested_, false);
}

void AfterLoginWorker::finishActivation(const UUID& id, bool retry) {
    if (!isCurrent(id)) return;
    // Must come before scheduleActivation, which refuses while activation_ is set.
    activation_.reset();
    publish(&AfterLoginWorkerSnapshot::completedPolicyChecks, std::uint64_t{0});
    if (terminated_ || !intentEnabled()) return;
    auto delay = runtime::ContinuousClock::duration::zero();
    if (retry) {
        const auto& delays = GatewayTimings::activationRetryDelays;
        // The count is capped at the number of delays, so the last one repeats: with three delays,
        // successive retries use indexes 0, 1, 2 and 2.
        retryCount_ = std::min<std::int64_t>(retryCount_ + 1, std::int64_t(delays.size()));
        delay = delays[std::size_t(retryCount_ - 1)];
    }
    scheduleActivation(delay);
}

asio::awaitable<void> AfterLoginWorker::runActivation(ActivationPlan plan) {
    auto token = co_await runtime::currentCancellation();
    bool retry = false;
    try {
        auto activating = activate(plan);
        co_await std::move(activating);
    } catch (...) {
        // A cancelled activation asks for no retry delay, so finishActivation may start the next
        // one at once with retryCount_ unchanged.
        retry = !token.isCancelled();
    }
    // The teardown is a task of its own, which the activation's cancellation
    // does not reach: it always closes and stops everything before the worker
    // may start the next activation.
    auto tearingDown = runtime::spawn(plan.executor, tearDown(plan, retry));
    // A cancelled task does not wait here; the teardown has its own copy of the plan and carries
    // on without this frame.
    if (!token.isCancelled()) {
        auto joining = tearingDown.join();
        co_await std::move(joining);
    }
}

asio::awaitable<void> AfterLoginWorker::activate(const ActivationPlan& plan) {
    auto token = co_await runtime::currentCancellation();
    if (plan.delay > runtime::ContinuousClock::duration::zero()) {
        auto sleeping = plan.clock.sleepUntil(plan.startAt);
        co_await std::move(sleeping);
    }
    {
        auto worker = plan.worker.lock();
        if (!worker) runtime::throwTaskCancellation();
        auto confirming = worker->isolated([raw = worker.get(), &plan, &token] {
            return raw->confirmActivation(plan.id, token);
        });
        worker.reset();
        if (!co_await std::move(confirming)) runtime::throwTaskCancellation();
    }
    PreparedAfterLoginListener listener = plan.networking.prepare();
    // Installed before either start, so that closeAll and tearDown can reach the listener when a
    // start fails.
    plan.scope->install(listener);
    auto onFailure = [&plan] { plan.closeAll(); };
    constexpr auto stepLimit = GatewayTimings::activationStepLimit;
    auto startingGateway = raceHandshakeDeadline(plan.clock, plan.clock.read().instant + stepLimit, onFailure,
                                                 plan.gateway->startOnDemand());
    co_await std::move(startingGateway);
    // The clock is read again, so the listener gets a full stepLimit however long the gateway
    // took.
    auto startingListener =
        raceHandshakeDeadline(plan.clock, plan.clock.read().instant + stepLimit, onFailure, listener.start());
    co_await std::move(startingListener);
    // Catches a cancellation that arrived during the starts, before the worker is told to publish
    // available.
    if (token.isCancelled()) runtime::throwTaskCancellation();
    if (auto worker = plan.worker.lock()) {
        auto marking = worker->isolated([raw = worker.get(), &plan, &token] { raw->markAvailable(plan.id, token); });
        worker.reset();
        co_await std::move(marking);
    }
    auto serving = serveListener(plan, std::move(listener));
    co_await std::move(serving);
}

asio::awaitable<void> AfterLoginWorker::tearDown(ActivationPlan plan, bool retry) {
    // Admission closes before the stops, so no new connection registers while they are awaited.
    plan.closeAll();
    auto stoppingGateway = plan.gateway->stop();
    co_await std::move(stoppingGateway);
    if (auto listener = plan.scope->listener()) {
        auto stoppingListener = listener->stop();
        co_await std::move(stoppingListener);
    }
    // Comes after both stops, because finishActivation may schedule the next activation on the
    // same gateway.
    if (auto worker = plan.worker.lock()) {
        auto finishing = worker->isolated([raw = worker.get(), id = plan.id, retry] { raw->finishActivation(id, retry); });
        worker.reset();
        co_await std::move(finishing);
    }
}

}  // namespace vantely
