/*
 * Checks what a spawned task promises: its value is handed over once, exceptions reach the waiter,
 * cancellation wakes whatever it awaits, and dropping the handle leaves it running. Tasks run on
 * the loop's pool while the test thread blocks, cancels and inspects. Completions and atomic flags
 * order the two sides. The loop is declared first in each test and so destroyed last, which means
 * a task that refers to the test's locals has to end before the test does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using namespace std::chrono_literals;
using testing::endsAborted;
using testing::TestLoop;

TEST(Task, HandsItsValueOverOnceAndItsEndToEveryJoiner) {
    TestLoop loop;
    auto task = spawn(loop.executor(), []() -> asio::awaitable<std::unique_ptr<std::string>> {
        co_return std::make_unique<std::string>("done");
    });
    auto first = spawn(loop.executor(), task.join());
    auto second = spawn(loop.executor(), task.join());
    loop.wait(first);
    loop.wait(second);
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(*loop.wait(task), "done");
    // Joining left the value in place, but the wait above moved it out, so a second taker gets a
    // logic_error.
    EXPECT_THROW(loop.wait(task), std::logic_error);
}

TEST(Task, RethrowsItsException) {
    TestLoop loop;
    auto task = spawn(loop.executor(), []() -> asio::awaitable<int> {
        throw std::runtime_error("broken");
        co_return 0;
    });
    EXPECT_THROW(loop.wait(task), std::runtime_error);
}

TEST(Task, CancelledBeforeItStartsNeverRunsItsWork) {
    TestLoop loop;
    std::atomic<bool> started{false};
    // Spawned from inside the loop so the cancel surely comes before the start.
    auto task = loop.run([&]() -> asio::awaitable<Task<void>> {
        auto work = spawn(co_await asio::this_coro::executor, [&]() -> asio::awaitable<void> {
            started = true;
            co_return;
        });
        work.cancel();
        co_return work;
    });
    // Waits for the task's end, so `started` can no longer change when it is read next.
    EXPECT_TRUE(endsAborted(loop, task));
    EXPECT_FALSE(started);
}

TEST(Task, NestedCoroutinesReachTheTasksToken) {
    TestLoop loop;
    Completion<> started;
    Completion<> release;
    auto nested = []() -> asio::awaitable<CancellationToken> { co_return co_await currentCancellation(); };
    auto task = spawn(loop.executor(), [&]() -> asio::awaitable<bool> {
        // The token is fetched one coroutine down and used after that coroutine has ended, so it
        // must belong to the task and not to the nested call.
        auto token = co_await nested();
        started.resume();
        try {
            co_await release.wait();
        } catch (const TaskCancelled&) {
        }
        co_return token.isCancelled();
    });
    loop.run(started.wait());
    task.cancel();
    EXPECT_TRUE(loop.wait(task));
}

// The parameter is a key of the `awaits` map in the test body.
class CancelWhileAwaiting : public ::testing::TestWithParam<std::string> {};

TEST_P(CancelWhileAwaiting, OtherThreadsCancelWakeTheAwait) {
    TestLoop loop;
    VirtualClock virtualClock;
    AsyncStream<int> stream;
    Completion<int> completion;
    // Gives the "join" case a task that is still running. Cancelling a joiner must not cancel the
    // task it joins, which is checked after the rounds.
    auto neverEnding = spawn(loop.executor(), completion.wait());
    // Functions rather than awaitables, because an awaitable can be awaited once and every round
    // needs a fresh one.
    std::map<std::string, std::function<asio::awaitable<void>()>> awaits{
        {"timer",
         []() -> asio::awaitable<void> {
             asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
             co_await timer.async_wait(asio::use_awaitable);
         }},
        {"stream",
         [&]() -> asio::awaitable<void> {
             auto next = stream.next();
             (void)co_await std::move(next);
         }},
        {"completion",
         [&]() -> asio::awaitable<void> {
             // The temporary Completion is destroyed at the end of this statement, leaving the
             // test no handle to resume it with; cancellation is what ends this wait.
             auto wait = Completion<int>().wait();
             (void)co_await std::move(wait);
         }},
        {"virtualSleep", [&]() -> asio::awaitable<void> { co_await virtualClock.clock().sleep(1h); }},
        {"join", [&]() -> asio::awaitable<void> { co_await neverEnding.join(); }},
    };
    // Coroutine lambdas reach their captures through the closure, so this copy has to outlive each
    // round's task; the round's wait for the end ensures that.
    auto await = awaits.at(GetParam());
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> awaiting{false};
        auto task = spawn(loop.executor(), [&]() -> asio::awaitable<void> {
            awaiting = true;
            co_await await();
        });
        testing::waitUntil([&] { return awaiting.load(); });
        // Half the rounds let the task settle into its await first.
        if (round % 2 == 0) std::this_thread::yield();
        std::thread canceller([&] { task.cancel(); });
        canceller.join();
        EXPECT_TRUE(endsAborted(loop, task)) << GetParam();
    }
    EXPECT_FALSE(neverEnding.isFinished());
    // Lets the joined task end, since the loop's destructor waits for all work and aborts the run
    // if some is left.
    completion.resume(0);
    loop.wait(neverEnding);
    EXPECT_EQ(virtualClock.sleeperCount(), 0u);
}

// Each name must match a key of `awaits`, whose at() throws on an unknown one.
INSTANTIATE_TEST_SUITE_P(Awaits, CancelWhileAwaiting,
                         ::testing::Values("timer", "stream", "completion", "virtualSleep", "join"));

TEST(Task, CancellationHandlersRunOnceWhereverTheyAreRegistered) {
    TestLoop loop;
    Completion<> registeredBefore;
    Completion<> cancelled;
    std::atomic<int> before{0}, after{0}, removed{0};
    auto task = spawn(loop.executor(), [&]() -> asio::awaitable<void> {
        auto token = co_await currentCancellation();
        auto first = token.onCancel([&] { ++before; });
        auto dropped = token.onCancel([&] { ++removed; });
        dropped.reset();
        registeredBefore.resume();
        // Turns off asio's own throw on awaiting in a cancelled coroutine, so that the wait below
        // reports the cancellation as the TaskCancelled caught there.
        co_await asio::this_coro::throw_if_cancelled(false);
        try {
            co_await cancelled.wait();
        } catch (const TaskCancelled&) {
        }
        auto late = token.onCancel([&] { ++after; });
        EXPECT_EQ(after, 1);  // ran at once, on this thread
    });
    loop.run(registeredBefore.wait());
    task.cancel();
    // A second cancel must not run the handler again: `before` stays at 1.
    task.cancel();
    loop.wait(task);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(removed, 0);
}

TEST(Task, DroppingTheHandleNeitherCancelsNorWaits) {
    TestLoop loop;
    Completion<> release;
    std::atomic<bool> finished{false};
    {
        auto task = spawn(loop.executor(), [&]() -> asio::awaitable<void> {
            co_await release.wait();
            finished = true;
        });
    }
    // Had dropping the handle waited for the task, the scope above would never have ended, as the
    // gate opens only here. Had it cancelled the task, `finished` would stay false and the poll
    // would abort.
    release.resume();
    testing::waitUntil([&] { return finished.load(); });
}

}  // namespace
}  // namespace vantely::runtime
