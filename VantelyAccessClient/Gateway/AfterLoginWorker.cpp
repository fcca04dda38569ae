/*
 * Decides when the worker offers access, by turning stored intents, commands and failures into
 * activations and published phases. start, the one-second watcher and reloadIntent go through
 * reload to apply, which setEnabled also reaches with what it stored; apply alone picks the phase
 * for an accepted intent and schedules an activation. The ways out, such as a disable, a storage
 * failure, repair and stop, go through deactivate. Commands run on the actor, which guards the
 * shared fields; isolated takes the synchronous ones, while policyChanged and stop pass coroutines
 * because they await the gateway.
 */
#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"

#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

// The worker's intent, its publication and its life: start, the intent
// watcher, the user's commands, stop and release.

namespace vantely {

namespace asio = runtime::asio;

std::shared_ptr<AfterLoginWorker> AfterLoginWorker::create(std::shared_ptr<HostGateway> gateway,
                                                           AfterLoginNetworking networking,
                                                           AfterLoginIntentStore store, HostAccessClock clock,
                                                           asio::any_io_executor executor) {
    // The constructor is private, so make_shared cannot reach it. The worker must be owned by a
    // shared_ptr, since isolated and start use shared_from_this and weak_from_this.
    return std::shared_ptr<AfterLoginWorker>(new AfterLoginWorker(std::move(gateway), std::move(networking),
                                                                  std::move(store), std::move(clock),
                                                                  std::move(executor)));
}

AfterLoginWorker::AfterLoginWorker(std::shared_ptr<HostGateway> gateway, AfterLoginNetworking networking,
                                   AfterLoginIntentStore store, HostAccessClock clock,
                                   asio::any_io_executor executor)
    : gateway_(std::move(gateway)),
      networking_(std::move(networking)),
      store_(std::move(store)),
      clock_(std::move(clock)),
      executor_(executor),
      actor_(executor) {}

AfterLoginWorker::~AfterLoginWorker() {
    // Nothing else holds the worker now, so its fields are reachable from here.
    watcher_.cancel();
    // Same order as in deactivate: task, admission, then listener.
    if (activation_) activation_->task.cancel();
    gateway_->closeAdmission();
    if (activation_) activation_->scope->close();
    snapshots_.finish();
}

asio::awaitable<void> AfterLoginWorker::start() {
    return isolated([this] {
        if (started_ || terminated_) return;
        // Set before the reload, which does nothing while started_ is false.
        started_ = true;
        reload();
        watcher_ = runtime::spawn(
            executor_, watch(weak_from_this(), clock_, clock_.read().instant + GatewayTimings::intentPollInterval));
    });
}

asio::awaitable<void> AfterLoginWorker::watch(std::weak_ptr<AfterLoginWorker> worker, HostAccessClock clock,
                                              runtime::ContinuousInstant nextPoll) {
    auto token = co_await runtime::currentCancellation();
    for (;;) {
        auto sleeping = clock.sleepUntil(nextPoll);
        co_await std::move(sleeping);
        // Held strongly only to queue the poll, so a sleeping watcher does not keep the worker
        // alive.
        auto self = worker.lock();
        if (!self) co_return;
        // The raw pointer stays valid because the job that isolated builds holds the worker
        // itself; that is also why self can be let go before the await.
        auto polling = self->isolated([raw = self.get()] {
            if (raw->started_ && !raw->terminated_) raw->reload();
            return raw->terminated_;
        });
        self.reset();
        const bool terminated = co_await std::move(polling);
        if (terminated || token.isCancelled()) co_return;
        // A second after this poll ended, not after the previous deadline.
        nextPoll = clock.read().instant + GatewayTimings::intentPollInterval;
    }
}

asio::awaitable<void> AfterLoginWorker::setEnabled(bool enabled) {
    return isolated([this, enabled] {
        if (!started_ || terminated_) throw GatewayFailure(GatewayError::closed);
        if (enabled && !networking_.isQualified) throw GatewayFailure(GatewayError::closed);
        // Access ends here before a disable is stored, so a failed store cannot leave it on.
        if (!enabled) deactivate();
        try {
            // Applies what the store returned, so the accepted revision is the stored one. After a
            // disable, apply deactivates again and publishes paused.
            apply(store_.setEnabled(enabled));
        } catch (...) {
            // The store may still hold the old enabled intent. If revision 5 was accepted, it
            // becomes inhibited, so the next poll that loads 5 ends in storageFailure instead of
            // switching access on again; an enabled revision 6 would activate.
            if (!enabled) pause();
            throw;
        }
    });
}

asio::awaitable<void> AfterLoginWorker::reloadIntent() {
    return isolated([this] { reload(); });
}

asio::awaitable<void> AfterLoginWorker::pauseNow() {
    return isolated([this] { pause(); });
}

asio::awaitable<void> AfterLoginWorker::repair() {
    return isolated([this] {
        // Before start there is nothing to repair, and nothing would start.
        if (!started_ || terminated_) return;
        // The cancelled activation's record may still be there when reload runs, in which case
        // apply starts no second one beside it. Without a record, apply schedules a new one at
        // once.
        deactivate();
        publish(&AfterLoginWorkerSnapshot::phase, Phase::starting);
        retryCount_ = 0;
        reload();
    });
}

asio::awaitable<void> AfterLoginWorker::policyChanged(GroupBundle policy) {
    auto self = shared_from_this();
    return actor_.run([self, policy = std::move(policy)]() -> asio::awaitable<void> {
        if (self->terminated_) throw GatewayFailure(GatewayError::closed);
        try {
            auto storing = self->gateway_->storePolicy(policy);
            co_await std::move(storing);
        } catch (...) {
            // Access does not go on under a policy the gateway failed to store.
            self->deactivate();
            throw;
        }
        // Raised only after the gateway has stored the policy, so a refresh it triggers does not
        // come before that.
        self->refreshRequested_ = true;
    });
}

asio::awaitable<void> AfterLoginWorker::stop() {
    auto self = shared_from_this();
    return actor_.run([self]() -> asio::awaitable<void> {
        // Set first and never cleared: polls, repair and a late start then do nothing, and
        // setEnabled and policyChanged fail with closed.
        self->terminated_ = true;
        std::exchange(self->watcher_, {}).cancel();
        self->deactivate();
        self->publish(&AfterLoginWorkerSnapshot::phase, Phase::stopped);
        auto shuttingDown = self->gateway_->shutdown();
        co_await std::move(shuttingDown);
    });
}

asio::awaitable<void> AfterLoginWorker::applyIntent(AfterLoginIntent intent) {
    return isolated([this, intent] { apply(intent); });
}

void AfterLoginWorker::apply(const AfterLoginIntent& intent) {
    // This and the revision checks come before the first assignment, so a refused intent leaves
    // the accepted one in place. With revision 5 accepted, 4 is refused, 5 passes only with equal
    // content, and 6 is new.
    intent.requireValid();
    bool same = false;
    if (intent_) {
        // The intent only moves forward; a revision names one content.
        if (intent.revision < intent_->revision) throw WorkerIntentFailure(WorkerIntentError::corruptState);
        if (intent.revision == intent_->revision) {
            if (intent != *intent_) throw WorkerIntentFailure(WorkerIntentError::corruptState);
            same = true;
        }
    }
    intent_ = intent;
    intentValid_ = true;
    // Each changed field goes out as a snapshot of its own, so an observer can briefly see the new
    // desiredEnabled beside the old revision.
    publish(&AfterLoginWorkerSnapshot::desiredEnabled, intent.enabled);
    publish(&AfterLoginWorkerSnapshot::intentRevision, intent.revision);
    if (!intent.enabled) {
        // An accepted disable lifts the inhibition; enabling again needs a larger revision anyway.
        inhibitedRevision_.reset();
        retryCount_ = 0;
        deactivate();
        publish(&AfterLoginWorkerSnapshot::phase, Phase::paused);
    } else if (inhibitedRevision_ && intent.revision <= *inhibitedRevision_) {
        deactivate();
        publish(&AfterLoginWorkerSnapshot::phase, Phase::storageFailure);
    } else if (!networking_.isQualified) {
        deactivate();
        publish(&AfterLoginWorkerSnapshot::phase, Phase::networkUnavailable);
    } else if (!activation_) {
        // Polls bring the same intent again and again; only a new revision may reset the retry
        // count. The same intent can still start an activation here, which is how the worker
        // recovers after a storage failure.
        if (!same) retryCount_ = 0;
        scheduleActivation(runtime::ContinuousClock::duration::zero());
    } else if (!same && value_.phase != Phase::available) {
        // A newer enabled revision keeps the activation under way and only reports it as starting;
        // one that is already available keeps its phase.
        publish(&AfterLoginWorkerSnapshot::phase, Phase::starting);
    }
}

// Failures end here as a published storageFailure and do not reach the caller, including an intent
// that apply refuses. On busy, the accepted intent and a running activation stay as they are.
void AfterLoginWorker::reload() {
    if (!started_ || terminated_) return;
    try {
        loadAndApply();
    } catch (const WorkerIntentFailure& failure) {
        // Another writer holds the lock: the next poll tries again.
        if (failure.code() != WorkerIntentError::busy) failStorage();
    } catch (...) {
        failStorage();
    }
}

void AfterLoginWorker::failStorage() {
    // intent_ is kept for comparison: after revision 7, a store that answers 3 fails at each poll
    // until it gives 7 with equal content or something newer.
    intentValid_ = false;
    deactivate();
    publish(&AfterLoginWorkerSnapshot::phase, Phase::storageFailure);
}

void AfterLoginWorker::pause() {
    // A worker that was stopped keeps its stopped phase.
    if (terminated_) return;
    // With no intent accepted this is 0, which holds nothing back, since a valid enabled intent
    // has at least revision 1.
    inhibitedRevision_ = intent_ ? intent_->revision : 0;
    deactivate();
    publish(&AfterLoginWorkerSnapshot::phase, Phase::storageFailure);
}

// Runs on each poll of a disabled intent and also without an activation, so its steps must bear
// repetition.
void AfterLoginWorker::deactivate() {
    // The record stays until its task has torn down and finished it. The
    // task is cancelled before its listener and the admission close: a task
    // that saw a close first would take its end for a failure and wait to retry.
    if (activation_) activation_->task.cancel();
    gateway_->closeAdmission();
    if (activation_) activation_->scope->close();
    // The explicit type is needed because publish deduces M from both the field and the value; a
    // plain 0 would not compile.
    publish(&AfterLoginWorkerSnapshot::completedPolicyChecks, std::uint64_t{0});
}

}  // namespace vantely
