/*
 * Drives an AfterLoginWorker through activation, retry, pause and stop over an intent store in
 * memory, scripted listeners and test clocks. A typical test stores an intent, starts the worker
 * or applies the intent, then waits for a phase, because activation goes on after the call has
 * returned. The store and the networking are shared with the worker, so a test changes them before
 * the step that should notice the change. Retry, deadline and poll delays pass when the test
 * advances the clocks, so it first waits until the sleep in question is in place.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "tests/VantelyAccessClient/Gateway/AfterLoginWorkerTesting.hpp"
#include "tests/VantelyAccessClient/Gateway/HostGatewayTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Phase = AfterLoginWorkerSnapshot::Phase;
using runtime::testing::waitUntil;
using testing::MemoryIntentStore;
using testing::ScriptedListener;
using testing::ScriptedNetworking;

class AfterLoginWorkerTest : public testing::HostGatewayTest {
protected:
    std::shared_ptr<MemoryIntentStore> intents = std::make_shared<MemoryIntentStore>();
    std::shared_ptr<ScriptedNetworking> networking = std::make_shared<ScriptedNetworking>();
    std::shared_ptr<AfterLoginWorker> worker;

    void SetUp() override {
        HostGatewayTest::SetUp();
        // The worker is created but not started, so that a test can fill the store, script a
        // failure or swap the networking first.
        worker = workerWith(ScriptedNetworking::qualified(networking));
    }

    // The order matters. The worker is stopped and released, then the listeners' stops are
    // awaited, and only then does the base fixture go, since the teardown still uses its loop and
    // gateway. A test may already have released the worker, hence the null check.
    void TearDown() override {
        if (worker) run(worker->stop());
        worker.reset();
        // The last activation's teardown ends with its listener's stop.
        waitUntil([&] { return everyListenerStopped(); }, "the last activation's teardown");
        HostGatewayTest::TearDown();
    }

    // The store's closures hold a shared pointer to it, so it lives as long as the worker does.
    // Every worker made here shares the same store, clock and gateway.
    std::shared_ptr<AfterLoginWorker> workerWith(AfterLoginNetworking chosen) {
        return AfterLoginWorker::create(gateway, std::move(chosen), intents->closures(intents), clocks.clock(),
                                        loop.executor());
    }

    // The lock is needed because preparing a listener appends to this vector. With no listeners
    // the answer is true, so teardown does not wait in tests that never activated.
    bool everyListenerStopped() {
        std::lock_guard lock(networking->mutex);
        for (const auto& listener : networking->listeners)
            if (listener->stops == 0) return false;
        return true;
    }

    Phase phase() const { return worker->snapshot().phase; }
    void waitForPhase(Phase expected) {
        const std::string what = "the phase " + std::string(caseName(expected));
        waitUntil([&] { return phase() == expected; }, what.c_str());
    }

    /// Started with an enabled intent at `revision` and serving through its first listener.
    std::shared_ptr<ScriptedListener> startAvailable(std::uint64_t revision = 1) {
        // The store is filled before start(), which loads the intent from it. Index 0 is the first
        // listener the networking ever prepared, so this helper fits only the first activation of
        // a test.
        intents->store(AfterLoginIntent::at(revision, true));
        run(worker->start());
        waitForPhase(Phase::available);
        return networking->listener(0);
    }

    /// How long the next activation waits after the failure of the activation
    /// that prepared `prepares` listeners. Its sleep is the earliest: the
    /// gateway's own sleepers wait far longer than the longest retry delay.
    runtime::Clock::duration scheduledDelay(int prepares) {
        auto delay = [&] {
            // With nobody asleep the delay counts as the maximum, which fails the comparison below
            // and keeps the wait going.
            auto next = clocks.continuous().nextDeadline();
            return next ? *next - clocks.continuous().now() : runtime::Clock::duration::max();
        };
        waitUntil(
            [&] {
                // The prepare count rules out the sleep of an earlier round, and the upper bound
                // rules out the gateway's own sleepers while the retry has not yet gone to sleep.
                return networking->prepares == prepares && phase() == Phase::waitingForPolicy &&
                       delay() <= GatewayTimings::activationRetryDelays.back();
            },
            "the next activation's wait");
        return delay();
    }

    // The listener gets the gateway's end of the connection; the test keeps the controller's end
    // to watch or close.
    void offer(const std::shared_ptr<ScriptedListener>& listener, const Peer& peer) {
        listener->peers.yield(IncomingGatewayPeer{peer.gatewayEnd, controllerIdentity()});
    }

    /// Available, then a peer arrives while every intent load fails with
    /// `failure`: the peer's stream is closed. Returns the listener.
    std::shared_ptr<ScriptedListener> peerClosedWhileTheStoreFails(WorkerIntentError failure) {
        auto listener = startAvailable();
        // The failure is set only once the worker is available, since start() needs a good load.
        // An empty chunk result then means that the controller's end has seen the stream close.
        intents->fail(failure);
        Peer peer = connectPeer();
        offer(listener, peer);
        EXPECT_EQ(run(peer.controllerEnd.receiveChunk(64)), std::nullopt);
        return listener;
    }
};

// The observer first receives the snapshot that was current when it subscribed, then the change.
// With no enabled intent the networking is never asked for a listener.
TEST_F(AfterLoginWorkerTest, StartingWithoutAnIntentPublishesPaused) {
    auto updates = worker->observe();
    EXPECT_EQ(run(updates.next()), AfterLoginWorkerSnapshot{});
    run(worker->start());
    EXPECT_EQ(worker->snapshot(), (AfterLoginWorkerSnapshot{Phase::paused, false, 0, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(run(updates.next())->phase, Phase::paused);
    EXPECT_EQ(networking->prepares, 0);
}

TEST_F(AfterLoginWorkerTest, AnEnabledIntentActivatesAtOnceAndServes) {
    auto listener = startAvailable(3);
    EXPECT_EQ(worker->snapshot(), (AfterLoginWorkerSnapshot{Phase::available, true, 3, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(networking->prepares, 1);
    EXPECT_EQ(listener->starts, 1);
    EXPECT_TRUE(policyWork().isOpen);
}

// Failures 1 to 4 wait retry[0], retry[1], retry[2] and retry[2] again: the last delay repeats
// once the list is used up.
TEST_F(AfterLoginWorkerTest, FailedActivationsWaitLongerUntilOneBecomesAvailable) {
    intents->store(AfterLoginIntent::at(1, true));
    networking->failPrepare = true;
    run(worker->applyIntent(AfterLoginIntent::at(1, true)));
    std::vector<runtime::Clock::duration> delays;
    for (int failures = 1; failures <= 4; ++failures) {
        delays.push_back(scheduledDelay(failures));
        // Cleared before the fourth wait is advanced, because that advance lets the fifth prepare
        // run, and it must succeed.
        if (failures == 4) networking->failPrepare = false;
        clocks.advance(delays.back());
    }
    const auto& retry = GatewayTimings::activationRetryDelays;
    EXPECT_EQ(delays, (std::vector<runtime::Clock::duration>{retry[0], retry[1], retry[2], retry[2]}));

    waitForPhase(Phase::available);
    // The listener ends: the count starts again.
    networking->listener(0)->peers.finish();
    // Still five prepares: four that failed and recorded no listener, and the one that became
    // available. Its end counts as a first failure, so the wait is retry[0] and not retry[2].
    EXPECT_EQ(scheduledDelay(5), runtime::Clock::duration(retry[0]));
}

TEST_F(AfterLoginWorkerTest, AListenerStartThatTakesTwentySecondsIsTimedOutAndRetried) {
    intents->store(AfterLoginIntent::at(1, true));
    networking->hangStarts = true;
    run(worker->applyIntent(AfterLoginIntent::at(1, true)));
    // The deadline must be asleep before the clock moves. If the clock were advanced sooner, the
    // deadline would be measured from the later time and would not expire.
    waitUntil([&] { return clocks.continuous().sleeperCount() == 1 && networking->listener(0) &&
                           networking->listener(0)->starts == 1; },
              "the listener's start racing its deadline");
    EXPECT_EQ(phase(), Phase::starting);
    clocks.advance(GatewayTimings::activationStepLimit);
    EXPECT_EQ(scheduledDelay(1), runtime::Clock::duration(GatewayTimings::activationRetryDelays.front()));
    // At least one close, since closing may be repeated between the timeout and the teardown.
    EXPECT_GE(networking->listener(0)->closes, 1);
    EXPECT_FALSE(policyWork().isOpen);
}

TEST_F(AfterLoginWorkerTest, AReleasedWorkerStillTearsItsActivationDown) {
    auto listener = startAvailable();
    // Drops the fixture's reference without calling stop(), so the teardown has to come from the
    // release itself.
    worker.reset();
    waitUntil([&] { return listener->stops == 1; }, "the released activation's teardown");
    EXPECT_FALSE(policyWork().isOpen);
    EXPECT_EQ(networking->prepares, 1);
}

TEST_F(AfterLoginWorkerTest, ANinthPeerWaitsUntilOneOfEightHasEnded) {
    auto listener = startAvailable();
    std::vector<Peer> peers;
    // The bound is inclusive, so peerLimit + 1 peers are offered: nine for a limit of eight.
    for (std::size_t index = 0; index <= AfterLoginWorker::peerLimit; ++index) {
        peers.push_back(connectPeer());
        offer(listener, peers.back());
    }
    waitUntil([&] { return policyWork().connectionCount == 8; }, "eight peers at the gateway");
    // The worker holds back next() itself, so the ninth peer stays queued in the listener instead
    // of being taken and parked.
    EXPECT_EQ(listener->nexts, 8);

    *listener->mark = 1;
    // The mark is raised before the close, and each next() records the mark as it begins. Eight
    // zeros followed by a 1 prove that the ninth request began only after a place was freed.
    peers.front().pair.close();
    waitUntil([&] { return listener->nexts == 9 && policyWork().connectionCount == 8; }, "the ninth peer");
    EXPECT_EQ(listener->marks(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
    for (auto& peer : peers) peer.pair.close();
}

TEST_F(AfterLoginWorkerTest, ANinthObserverIsEndedUntilAnotherLeaves) {
    std::vector<runtime::AsyncStream<AfterLoginWorkerSnapshot>> observers;
    for (std::size_t index = 0; index < AfterLoginWorker::observerLimit; ++index) observers.push_back(worker->observe());
    auto ninth = worker->observe();
    // Beyond the limit observe() still returns a stream, but one that has already ended.
    // Destroying an earlier stream frees its place.
    EXPECT_EQ(run(ninth.next()), std::nullopt);
    observers.pop_back();
    auto replacement = worker->observe();
    EXPECT_EQ(run(replacement.next()), AfterLoginWorkerSnapshot{});
}

TEST_F(AfterLoginWorkerTest, RepairReplacesTheActivationAtOnce) {
    auto first = startAvailable();
    run(worker->repair());
    // The phase alone is not enough, as it could still be the first activation's. The clock is
    // never advanced here, so the replacement did not wait out a retry delay.
    waitUntil([&] { return networking->prepares == 2 && phase() == Phase::available; }, "the repaired activation");
    EXPECT_GE(first->closes, 1);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(networking->listener(1)->starts, 1);
}

TEST_F(AfterLoginWorkerTest, APauseHoldsTheAcceptedRevisionUntilANewerOne) {
    auto first = startAvailable(7);
    run(worker->pauseNow());
    EXPECT_EQ(phase(), Phase::storageFailure);
    waitUntil([&] { return first->stops == 1; }, "the paused activation's teardown");

    // Revision 7 was accepted before the pause, so applying it again raises no error but does not
    // resume service. Only revision 8 does.
    run(worker->applyIntent(AfterLoginIntent::at(7, true)));
    EXPECT_EQ(phase(), Phase::storageFailure);
    EXPECT_EQ(networking->prepares, 1);

    // The store is raised as well, so that a later load does not find the older revision 7.
    intents->store(AfterLoginIntent::at(8, true));
    run(worker->applyIntent(AfterLoginIntent::at(8, true)));
    waitForPhase(Phase::available);
    EXPECT_EQ(networking->prepares, 2);
}

// No intent has been accepted yet, so the pause holds revision 0 and the very first real revision,
// 1, already counts as newer.
TEST_F(AfterLoginWorkerTest, APauseBeforeAnyIntentHoldsOnlyRevisionZero) {
    run(worker->pauseNow());
    EXPECT_EQ(phase(), Phase::storageFailure);
    intents->store(AfterLoginIntent::at(1, true));
    run(worker->applyIntent(AfterLoginIntent::at(1, true)));
    waitForPhase(Phase::available);
}

TEST_F(AfterLoginWorkerTest, ABackwardOrContradictingIntentIsRefusedAndChangesNothing) {
    startAvailable(5);
    const auto before = worker->snapshot();
    // With revision 5 enabled, 4 goes backward, 5 with the opposite setting contradicts it, and 6
    // is newer but has version 2, which is not valid.
    for (auto intent : {AfterLoginIntent::at(4, true), AfterLoginIntent::at(5, false), AfterLoginIntent{2, 6, true}}) {
        auto refusal = testing::failureCaseOf<WorkerIntentError>([&] { run(worker->applyIntent(intent)); });
        EXPECT_EQ(refusal, WorkerIntentError::corruptState);
        EXPECT_EQ(worker->snapshot(), before);
    }
    EXPECT_EQ(networking->listener(0)->closes, 0);
}

TEST_F(AfterLoginWorkerTest, ABusyStoreIsWaitedOutAndACorruptOneFailsUntilAGoodLoad) {
    auto first = startAvailable();
    const auto before = worker->snapshot();
    intents->fail(WorkerIntentError::busy);
    run(worker->reloadIntent());
    EXPECT_EQ(worker->snapshot(), before);
    EXPECT_EQ(first->closes, 0);

    intents->fail(WorkerIntentError::corruptState);
    run(worker->reloadIntent());
    EXPECT_EQ(phase(), Phase::storageFailure);
    waitUntil([&] { return first->stops == 1; }, "the distrusted activation's teardown");

    // The watcher's next poll finds a good intent again.
    intents->fail(std::nullopt);
    // Recovery comes from the watcher's poll, not from a call. The same revision 1 is enough here,
    // unlike after pauseNow(), which needs a newer one.
    clocks.advance(GatewayTimings::intentPollInterval);
    waitForPhase(Phase::available);
    EXPECT_EQ(networking->prepares, 2);
}

// A busy store costs only the peer that met it. The listener stays open and the phase does not
// change.
TEST_F(AfterLoginWorkerTest, APeerMeetingABusyStoreIsClosedAndServingGoesOn) {
    auto listener = peerClosedWhileTheStoreFails(WorkerIntentError::busy);
    EXPECT_EQ(phase(), Phase::available);
    EXPECT_EQ(listener->closes, 0);
}

// Any stream is closed as with a busy store, but here the whole activation ends too, and no second
// listener is prepared while the store cannot be read.
TEST_F(AfterLoginWorkerTest, APeerMeetingAnUnreadableStoreEndsTheActivation) {
    auto listener = peerClosedWhileTheStoreFails(WorkerIntentError::unavailable);
    waitForPhase(Phase::storageFailure);
    waitUntil([&] { return listener->stops == 1; }, "the activation's teardown");
    EXPECT_EQ(networking->prepares, 1);
}

TEST_F(AfterLoginWorkerTest, ARequestedPolicyRefreshReachesTheListener) {
    auto listener = startAvailable();
    run(worker->policyChanged(group.bundle));
    // The watcher and the policy loop asleep: the loop wakes and takes the request.
    runtime::testing::advanceOnceAsleep(clocks, 2, GatewayTimings::policyLoopInterval, "the worker's loops asleep");
    waitUntil([&] { return listener->refreshes == 1; }, "the listener's refresh");
    EXPECT_EQ(worker->snapshot().completedPolicyChecks, 0u);
}

TEST_F(AfterLoginWorkerTest, WithoutQualifiedNetworkingNothingIsStoredOrStarted) {
    worker = workerWith(AfterLoginNetworking::unavailable());
    // Before start() even a disable is refused. After it an enable is refused too, while the
    // disable further down succeeds.
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { run(worker->setEnabled(false)); }), GatewayError::closed);
    run(worker->start());
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { run(worker->setEnabled(true)); }), GatewayError::closed);
    // The store counts a write on entry, even when it then fails, so zero means that neither
    // refused call reached it.
    EXPECT_EQ(intents->writes(), 0);

    intents->store(AfterLoginIntent::at(2, true));
    run(worker->reloadIntent());
    EXPECT_EQ(phase(), Phase::networkUnavailable);
    run(worker->setEnabled(false));
    // Revision 3 is the stored 2 plus the one that setEnabled() adds.
    EXPECT_EQ(worker->snapshot(), (AfterLoginWorkerSnapshot{Phase::paused, false, 3, 0, std::nullopt, std::nullopt}));
}

TEST_F(AfterLoginWorkerTest, AFailedDisableStillStopsAccessHere) {
    auto listener = startAvailable(4);
    intents->fail(WorkerIntentError::unavailable);
    // The store's error reaches the caller, yet the activation is torn down all the same, so a
    // disable that could not be saved still ends access.
    EXPECT_EQ(testing::failureCaseOf<WorkerIntentError>([&] { run(worker->setEnabled(false)); }),
              WorkerIntentError::unavailable);
    EXPECT_EQ(phase(), Phase::storageFailure);
    waitUntil([&] { return listener->stops == 1; }, "the activation's teardown");

    intents->fail(std::nullopt);
    // Revision 4 stays held although the store works again, just as after a pause.
    run(worker->applyIntent(AfterLoginIntent::at(4, true)));
    EXPECT_EQ(phase(), Phase::storageFailure);
}

TEST_F(AfterLoginWorkerTest, StopIsForGoodAndObserversEndOnlyWithTheWorker) {
    auto listener = startAvailable();
    auto updates = worker->observe();
    run(worker->stop());
    // The observer subscribed while the worker was available, yet its first value is stopped: a
    // slow observer gets the newest snapshot, not the one it missed.
    EXPECT_EQ(run(updates.next())->phase, Phase::stopped);
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { run(worker->setEnabled(true)); }), GatewayError::closed);
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { run(worker->policyChanged(group.bundle)); }),
              GatewayError::closed);
    run(worker->start());
    // Passing a poll interval shows that no watcher is left to bring the worker back from the
    // enabled intent still in the store.
    clocks.advance(GatewayTimings::intentPollInterval);
    EXPECT_EQ(phase(), Phase::stopped);
    waitUntil([&] { return listener->stops == 1; }, "the activation's teardown");
    EXPECT_EQ(networking->prepares, 1);

    worker.reset();
    EXPECT_EQ(run(updates.next()), std::nullopt);
}

}  // namespace
}  // namespace vantely
