/*
 * Tests the continuous clock and its timers, wall time in whole seconds, and the virtual clock.
 * Code that takes a Clock value can sleep in real time or on virtual time, where it parks until
 * the test advances the clock. A relative sleep counts from the moment it starts, so tests on
 * virtual time wait for sleeperCount() to show the sleepers parked before they advance.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <mutex>
#include <type_traits>
#include <vector>

#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/ContinuousTimer.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "tests/Platform/Runtime/InstantMixing.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;

// One instant type for the real and the virtual clock, which no wall-clock
// or steady-clock time point can be compared with or subtracted from.
static_assert(testing::KeptApartFromOtherClocks<ContinuousInstant>);
static_assert(std::same_as<std::invoke_result_t<decltype(Clock::now)>, ContinuousInstant>);
static_assert(std::same_as<decltype(std::declval<const VirtualClock&>().now()), ContinuousInstant>);
static_assert(std::same_as<decltype(ContinuousTimer::clock_type::now()), ContinuousInstant>);

TEST(ContinuousClock, CountsAtLeastAsMuchAsTheMonotonicClock) {
    auto monotonic = std::chrono::steady_clock::now().time_since_epoch();
    auto continuous = ContinuousClock::now().time_since_epoch();
    // The instants cannot be compared with each other, so their distances from the epoch are. The
    // monotonic clock is read first, so time that passes between the readings only adds to the
    // continuous side.
    EXPECT_GE(continuous, monotonic);
    auto earlier = ContinuousClock::now();
    auto later = ContinuousClock::now();
    EXPECT_LE(earlier, later);
}

TEST(ContinuousClock, DrivesAsioTimersThatCancellationWakes) {
    TestLoop loop;
    loop.run([]() -> asio::awaitable<void> {
        ContinuousTimer timer(co_await asio::this_coro::executor, 1ms);
        co_await timer.async_wait(asio::use_awaitable);
        EXPECT_GE(ContinuousClock::now(), timer.expiry());
    });
    std::atomic<bool> waiting{false};
    std::atomic<bool> sawCancellation{false};
    auto sleeper = spawn(loop.executor(), [&]() -> asio::awaitable<void> {
        // Set just before the sleep, so the cancel may arrive before the timer wait begins or
        // during it; both must end as cancellation.
        waiting = true;
        try {
            co_await Clock::continuous().sleep(1h);
        } catch (...) {
            // Inside the task, too, the interrupted sleep is cancellation.
            sawCancellation = isTaskCancellation(std::current_exception());
            throw;
        }
    });
    testing::waitUntil([&] { return waiting.load(); });
    sleeper.cancel();
    EXPECT_TRUE(testing::endsAborted(loop, sleeper));
    EXPECT_TRUE(sawCancellation);
}

TEST(WallClock, TellsWholeSecondsOfTheSystemClock) {
    auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Taken between two floored readings because a second may turn over in the middle: 41, 42, 42
    // passes, where a test for equality with the first would fail.
    auto seconds = wallSeconds();
    auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    EXPECT_GE(seconds, before.time_since_epoch().count());
    EXPECT_LE(seconds, after.time_since_epoch().count());
}

TEST(Clock, RealClockSleepsAndTellsContinuousTime) {
    TestLoop loop;
    auto clock = Clock::continuous();
    auto earliest = ContinuousClock::now();
    auto before = clock.now();
    EXPECT_GE(before, earliest);
    loop.run(clock.sleep(1ms));
    auto after = clock.now();
    EXPECT_GE(after - before, 1ms);
    EXPECT_LE(after, ContinuousClock::now());
}

TEST(VirtualClock, WakesDueSleepersInDeadlineOrder) {
    TestLoop loop;
    VirtualClock virtualClock;
    Actor recorder(loop.executor());  // one strand: wake-ups run in the order posted
    std::vector<int> order;
    std::vector<Task<void>> sleepers;
    // Started out of order, so that 1, 2, 3 can come only from the deadlines. The 9s sleeper lies
    // beyond the advance to 5s and stays parked.
    for (int seconds : {3, 1, 2, 9})
        sleepers.push_back(spawn(recorder.executor(), [&, seconds]() -> asio::awaitable<void> {
            co_await virtualClock.clock().sleep(std::chrono::seconds(seconds));
            order.push_back(seconds);
        }));
    // All four must park at time 0. One that parked after the advance would count its seconds from
    // 5s and not wake.
    testing::waitUntil([&] { return virtualClock.sleeperCount() == 4; });
    EXPECT_EQ(virtualClock.nextDeadline(), ContinuousInstant(1s));
    virtualClock.advance(5s);
    // Indices 0 to 2 are the 3s, 1s and 2s sleepers. Waiting for them also ends their writes to
    // `order` before the test reads it.
    for (int i = 0; i < 3; ++i) loop.wait(sleepers[i]);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(virtualClock.sleeperCount(), 1u);
    // Cancellation ends this sleep without moving the clock, which still tells 5s afterwards.
    sleepers[3].cancel();
    EXPECT_TRUE(testing::endsAborted(loop, sleepers[3]));
    EXPECT_EQ(virtualClock.now(), ContinuousInstant(5s));
}

TEST(VirtualClock, ASleepUntilAnInstantKeepsItsDeadlineWhateverTheTimeItParks) {
    TestLoop loop;
    VirtualClock virtualClock;
    // Time moves past part of the wait before the sleeper parks, as when a
    // test advances while the sleeping task is still being scheduled.
    virtualClock.advance(3s);
    auto sleeper = spawn(loop.executor(), virtualClock.sleepUntil()(ContinuousInstant(5s)));
    testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; });
    EXPECT_EQ(virtualClock.nextDeadline(), ContinuousInstant(5s));
    // 3s + 2s reaches the deadline exactly, which is enough to wake the sleeper.
    virtualClock.advance(2s);
    loop.wait(sleeper);
    // An instant already reached does not park.
    loop.run(virtualClock.sleepUntil()(ContinuousInstant(4s)));
    EXPECT_EQ(virtualClock.sleeperCount(), 0u);
}

/// Retries with doubling back-off until 30 minutes have passed on `clock`.
asio::awaitable<std::vector<Clock::duration>> retrySchedule(Clock clock) {
    std::vector<Clock::duration> attempts;
    auto start = clock.now();
    Clock::duration backoff = 1s;
    // Checked before each attempt but not during a sleep, so the last sleep may run past the
    // limit: here from 1711s to 2011s, with the limit at 1800s.
    while (clock.now() - start < 30min) {
        attempts.push_back(clock.now() - start);
        co_await clock.sleep(backoff);
        // The back-off doubles from 1s up to 256s; the next step gives 300s instead of 512s.
        backoff = std::min<Clock::duration>(backoff * 2, 5min);
    }
    co_return attempts;
}

TEST(VirtualClock, RunsAThirtyMinuteRetryScheduleWithoutWaiting) {
    TestLoop loop;
    VirtualClock virtualClock;
    auto schedule = spawn(loop.executor(), retrySchedule(virtualClock.clock()));
    // The schedule needs 14 advances, one for each sleep. The bound keeps one that never finishes
    // from looping here for ever.
    for (int step = 0; step < 100 && !schedule.isFinished(); ++step) {
        // The coroutine resumes on the loop's threads, so wait until it has parked again or
        // returned. After its last sleep there is no deadline left, which the optional below
        // allows for.
        testing::waitUntil([&] { return virtualClock.sleeperCount() == 1 || schedule.isFinished(); });
        if (auto deadline = virtualClock.nextDeadline()) virtualClock.advance(*deadline - virtualClock.now());
    }
    auto attempts = loop.wait(schedule);
    std::vector<Clock::duration> expected{0s, 1s, 3s, 7s, 15s, 31s, 63s, 127s, 255s};
    // The sleep of 256s puts the tenth attempt at 511s. From there the cap spaces them 300s apart:
    // 811s, 1111s, 1411s and 1711s, the last before 1800s.
    for (auto at = 255s + 256s; at < 30min; at += 5min) expected.push_back(at);
    EXPECT_EQ(attempts, expected);
}

TEST(VirtualClock, DestroyingItWakesItsSleepers) {
    TestLoop loop;
    auto virtualClock = std::make_unique<VirtualClock>();
    auto clock = virtualClock->clock();
    auto sleeper = spawn(loop.executor(), clock.sleep(1h));
    testing::waitUntil([&] { return virtualClock->sleeperCount() == 1; });
    virtualClock.reset();
    // The sleep is aborted, which is no cancellation of the sleeping task.
    auto endsAbortedUncancelled = [&](const Task<void>& task) {
        // Only a system_error with operation_aborted counts. A normal end gives false, and an
        // exception of another type escapes and fails the test.
        try {
            loop.wait(task);
        } catch (const boost::system::system_error& failure) {
            return failure.code() == asio::error::operation_aborted;
        }
        return false;
    };
    EXPECT_TRUE(endsAbortedUncancelled(sleeper));
    // The Clock value may outlive its VirtualClock: a sleep begun after the destruction ends
    // aborted too, instead of parking for ever.
    EXPECT_TRUE(endsAbortedUncancelled(spawn(loop.executor(), clock.sleep(1s))));
}

}  // namespace
}  // namespace vantely::runtime
