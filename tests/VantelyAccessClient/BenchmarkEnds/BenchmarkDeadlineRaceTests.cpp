// The benchmark's deadline race on the virtual clock: a late value, an early
// failure and the caller's cancellation, and when the cancel action runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkDeadlineRace.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using runtime::testing::waitUntil;

// Each test races a step against a 4 s timer on a clock that only the test moves. Before moving
// it, a test waits until the expected sleeps are registered, since a sleep begun after the advance
// would count from the later time.
class BenchmarkDeadlineRaceTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    runtime::VirtualClock clocks;
    // Shared with the cancel action, which holds its own reference and can therefore count even
    // while the fixture is not at hand.
    std::shared_ptr<std::atomic<int>> cancels = std::make_shared<std::atomic<int>>(0);
    /// The step's blocked read: the cancel action fails it as closing a stream would.
    runtime::Completion<int> read;

    std::function<void()> cancel() {
        // The captured copy stands for the same completion as the member, so failing it wakes a
        // step that waits in blockedRead.
        return [cancels = cancels, read = read] {
            ++*cancels;
            read.fail(std::make_exception_ptr(NetworkBenchmarkFailure(NetworkBenchmarkError::unavailable)));
        };
    }
    awaitable<int> blockedRead() {
        auto waiting = read.wait();
        int value = co_await std::move(waiting);
        co_return value;
    }
    /// Ignores the cancel action and answers only once the clock says `late`
    /// has passed: the value arrives after the timer fired.
    awaitable<int> answerAfterTheTimer(runtime::Clock::duration late) {
        auto sleeping = clocks.clock().sleep(late);
        co_await std::move(sleeping);
        co_return 42;
    }
    std::string failure(const runtime::Task<int>& task) {
        return testing::benchmarkFailureName(runtime::testing::failureOf(loop, task));
    }
};

TEST_F(BenchmarkDeadlineRaceTest, AValueInTimeIsReturnedWithoutTheCancelAction) {
    auto task =
        runtime::spawn(loop.executor(), raceWithDeadline(clocks.clock(), 4s, cancel(), answerAfterTheTimer(3s)));
    waitUntil([&] { return clocks.sleeperCount() == 2; }, "the step and the timer");
    // Reaches the step's sleep, due at 3 s, but not the timer, due at 4 s.
    clocks.advance(3s);
    EXPECT_EQ(loop.wait(task), 42);
    EXPECT_EQ(*cancels, 0);
    EXPECT_EQ(clocks.sleeperCount(), 0u) << "the timer was cancelled";
}

TEST_F(BenchmarkDeadlineRaceTest, AStepBlockedPastTheDeadlineTimesOutAfterItsCancelAction) {
    auto task = runtime::spawn(loop.executor(), raceWithDeadline(clocks.clock(), 4s, cancel(), blockedRead()));
    // One sleeper only: the step waits on the completion and not on the clock.
    waitUntil([&] { return clocks.sleeperCount() == 1; }, "the timer");
    clocks.advance(4s);
    // The cancel action fails the read with unavailable, but the caller must see the deadline as
    // the cause.
    EXPECT_EQ(failure(task), "timedOut");
    EXPECT_GE(*cancels, 1);
}

TEST_F(BenchmarkDeadlineRaceTest, AValueAfterTheDeadlineTimesOut) {
    // The step's sleep ends with the timer's; its value is dropped.
    auto task = runtime::spawn(loop.executor(), raceWithDeadline(
                                                    clocks.clock(), 4s, [] {}, answerAfterTheTimer(4s)));
    waitUntil([&] { return clocks.sleeperCount() == 2; }, "the step and the timer");
    clocks.advance(4s);
    // Both sleeps are due at 4 s, so the result must not depend on which of them is resumed first.
    EXPECT_EQ(failure(task), "timedOut");
}

TEST_F(BenchmarkDeadlineRaceTest, AnEarlyFailureIsItsOwnErrorWithTheCancelActionRun) {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the call refuse() before the race had begun.
    auto refuse = []() -> awaitable<int> {
        throw PeerTLSFailure(PeerTLSError::closed);
        co_return 0;
    };
    auto task = runtime::spawn(loop.executor(), raceWithDeadline(clocks.clock(), 4s, cancel(), refuse()));
    EXPECT_EQ(failure(task), "PeerTLSError.closed");
    // Exactly one run, although the step had already ended by itself and the deadline was never
    // reached.
    EXPECT_EQ(*cancels, 1);
}

TEST_F(BenchmarkDeadlineRaceTest, CancellingTheCallerRunsTheCancelActionAtOnce) {
    auto task = runtime::spawn(loop.executor(), raceWithDeadline(clocks.clock(), 4s, cancel(), blockedRead()));
    waitUntil([&] { return clocks.sleeperCount() == 1; }, "the timer");
    task.cancel();
    // Checked before anything waits for the task, so the action must have run inside cancel()
    // itself.
    EXPECT_GE(*cancels, 1) << "run by the cancelling thread, before the race ends";
    EXPECT_EQ(failure(task), "cancelled");
}

TEST_F(BenchmarkDeadlineRaceTest, AStepWithoutAValueReturnsInTime) {
    // Covers the race for a step of type void, where there is no value to carry back.
    auto nothing = []() -> awaitable<void> { co_return; };
    loop.run(raceWithDeadline(clocks.clock(), 4s, cancel(), nothing()));
    EXPECT_EQ(*cancels, 0);
}

}  // namespace
}  // namespace vantely
