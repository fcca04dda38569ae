/*
 * Keeps the model's picture of the worker fresh. poll inspects once, reconciles the installation
 * and then inspects in a loop; refreshForUpdate waits out a running inspection and starts its own.
 * inspecting_ admits one inspection at a time, and generation_ lets apply drop a result that an
 * operation or shutdown has overtaken. These coroutines interleave at their awaits, so the flag
 * and the generation are both taken before the first one.
 */
#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {

namespace {

/// Ends an inspection however its await ends, cancellation included, so a
/// cancelled tick never leaves the model believing one still runs.
template <class Finish>
struct PersistentAccessInspectionEnd {
    Finish finish;
    ~PersistentAccessInspectionEnd() { finish(); }
};
template <class Finish>
PersistentAccessInspectionEnd(Finish) -> PersistentAccessInspectionEnd<Finish>;

}  // namespace

runtime::asio::awaitable<void> PersistentAccessModel::inspect() {
    // Never two at a time, and never over an operation: the operation
    // inspects itself when its action is done.
    if (terminated() || inspecting_ || state().operation || !controls_) co_return;
    inspecting_ = true;
    const std::uint64_t generation = generation_;
    // Runs when the coroutine's locals are destroyed, thus after apply on success, so woken
    // waiters find the new result in place. The flag is cleared before they are resumed; otherwise
    // refreshForUpdate would see an inspection still running and queue again.
    PersistentAccessInspectionEnd end{[this] {
        inspecting_ = false;
        resumeInspectionWaiters();
    }};
    // The function is copied into the coroutine's frame, so it lives until the await has ended.
    auto inspectService = controls_->inspect;
    AfterLoginServiceState result = co_await inspectService();
    apply(result, generation);
}

void PersistentAccessModel::apply(const AfterLoginServiceState& result, std::uint64_t generation) {
    if (terminated() || generation != generation_) return;
    state_.write(&State::service, result);
    // The stamp is the time the result arrived, not the time the inspection began; updateActivity
    // measures its age from here.
    inspectedAt_ = systemUptime_();
    const std::optional<WorkerControlError> problem = state().actionProblem;
    const bool resolved =
        (problem == WorkerControlError::pausePending && result.isPaused()) ||
        (problem == WorkerControlError::approvalRequired && result.backgroundItem == BackgroundItemStatus::enabled) ||
        (problem == WorkerControlError::unavailable && !result.problem && result.workerMatchesIntent());
    if (resolved) state_.write(&State::actionProblem, std::nullopt);
}

void PersistentAccessModel::resumeInspectionWaiters() {
    // Taken first: a resumed waiter may queue itself again.
    std::vector<runtime::Completion<>> waiters = std::exchange(inspectionWaiters_, {});
    for (const runtime::Completion<>& waiter : waiters) waiter.resume();
}

runtime::asio::awaitable<void> PersistentAccessModel::refreshForUpdate() {
    const runtime::CancellationToken token = co_await runtime::currentCancellation();
    // A loop, because another caller may have begun a new inspection before this waiter gets to
    // run.
    while (inspecting_ && !terminated() && !token.isCancelled()) {
        runtime::Completion<> waiter;
        inspectionWaiters_.push_back(waiter);
        co_await waiter.wait();
    }
    if (terminated() || token.isCancelled()) co_return;
    co_await inspect();
}

void PersistentAccessModel::startPolling() {
    if (terminated() || !controls_ || pollingTask_) return;
    // The task receives its own controls and clock by value, so it can sleep without touching the
    // model.
    pollingTask_ = runtime::spawn(runtime::MainActor::executor(), poll(weak_from_this(), *controls_, clock_));
}

runtime::asio::awaitable<void> PersistentAccessModel::poll(std::weak_ptr<PersistentAccessModel> weakModel,
                                                           AfterLoginWorkerControls controls, runtime::Clock clock) {
    using namespace std::chrono_literals;
    const runtime::CancellationToken token = co_await runtime::currentCancellation();
    // Comes before the reconcile, which reads the inspected service to learn whether the worker is
    // switched on.
    if (auto model = weakModel.lock()) co_await model->inspect();
    if (token.isCancelled()) co_return;
    if (auto model = weakModel.lock()) co_await model->reconcileInstallation(controls.reconcileInstallation);
    while (!token.isCancelled()) {
        {
            // The strong pointer ends with this block, before the sleep, so the model can be
            // destroyed between rounds. The sleep starts after the inspection: one that takes 0.2
            // seconds makes a round of about 1.2.
            auto model = weakModel.lock();
            if (!model) co_return;
            co_await model->inspect();
        }
        co_await clock.sleep(1s);
    }
}

runtime::asio::awaitable<void> PersistentAccessModel::reconcileInstallation(Action reconcile) {
    const runtime::CancellationToken token = co_await runtime::currentCancellation();
    if (terminated() || token.isCancelled()) co_return;
    const std::optional<AfterLoginServiceState>& service = state().service;
    // Only a worker that should be running is disturbed by the reconcile.
    const bool switchedOn = service && service->backgroundItem == BackgroundItemStatus::enabled && service->intent &&
                            service->intent->enabled && service->networkingQualified;
    // While this is set, updateActivity answers unknown and network() shows nothing, as
    // connections may drop during the reconcile. Without an inspected service it stays false.
    state_.write(&State::isUpdatingInstallation, switchedOn);
    try {
        co_await reconcile();
    } catch (...) {
        // The next inspection shows whatever state the failure left.
    }
    // Reached after a failure too, since the catch above swallows it; otherwise the flag would go
    // on hiding the worker's connectivity.
    state_.write(&State::isUpdatingInstallation, false);
}

}  // namespace vantely
