/*
 * Checks that work given to the main actor runs on the Qt thread and in the right order. Three
 * tests install QtMainActor, spawn a coroutine and pump Qt events until it finishes; the last one
 * queues straight onto a QtMainActor executor without installing it. The test body itself occupies
 * the thread that has to run the work, so nothing queued there moves until events are processed.
 * Results land in locals captured by reference and are read once the work is done.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyUI/Qt/QtMainActor.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

bool qtMainActorOnQtThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

TEST(QtMainActor, HopsOntoTheQtThreadAndABackgroundTimerResumesItThere) {
    auto installation = QtMainActor::install();
    // Every field starts at the opposite of its expected value, so a step that is skipped fails
    // its check below.
    struct Seen {
        bool callerOnQt = true;
        bool hopOnQt = false, hopIsolated = false;
        bool timerResumedOnQt = false, timerResumedIsolated = false;
        bool afterwardsOnQt = true;
    } seen;
    auto task = runtime::spawn(traversalExecutor(), [&]() -> asio::awaitable<void> {
        seen.callerOnQt = qtMainActorOnQtThread();
        auto hop = runtime::MainActor::run([&]() -> asio::awaitable<void> {
            seen.hopOnQt = qtMainActorOnQtThread();
            seen.hopIsolated = runtime::MainActor::isIsolated();
            // The timer lives on the background loop; only its completion comes here.
            asio::steady_timer timer(traversalExecutor());
            // Even a wait of 0 ms completes through the executor and not inside `async_wait`, so
            // the coroutine suspends here and has to be brought back to the Qt thread.
            timer.expires_after(std::chrono::milliseconds(0));
            co_await timer.async_wait(asio::use_awaitable);
            seen.timerResumedOnQt = qtMainActorOnQtThread();
            seen.timerResumedIsolated = runtime::MainActor::isIsolated();
        });
        co_await std::move(hop);
        seen.afterwardsOnQt = qtMainActorOnQtThread();
    });
    // An ASSERT, since an unfinished task could still be writing to `seen` from the background.
    ASSERT_TRUE(testing::processEventsUntil([&] { return task.isFinished(); }));
    EXPECT_FALSE(seen.callerOnQt);
    EXPECT_TRUE(seen.hopOnQt);
    EXPECT_TRUE(seen.hopIsolated);
    EXPECT_TRUE(seen.timerResumedOnQt);
    EXPECT_TRUE(seen.timerResumedIsolated);
    EXPECT_FALSE(seen.afterwardsOnQt) << "the caller resumes on its own executor";
}

TEST(QtMainActor, AMainThreadTaskSleepsOnTheContinuousClockAndWakesThere) {
    auto installation = QtMainActor::install();
    bool wokeOnQt = false;
    auto sleeper = runtime::spawn(runtime::MainActor::executor(), [&]() -> asio::awaitable<void> {
        co_await runtime::Clock::continuous().sleep(std::chrono::milliseconds(1));
        wokeOnQt = qtMainActorOnQtThread();
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return sleeper.isFinished(); }));
    EXPECT_TRUE(wokeOnQt);

    auto cancelled = runtime::spawn(runtime::MainActor::executor(), [&]() -> asio::awaitable<void> {
        co_await runtime::Clock::continuous().sleep(std::chrono::hours(1));
    });
    // Gives the task a turn to start and reach its one-hour sleep; without it the cancel could
    // come before there is a sleep to wake.
    testing::processPendingEvents();
    cancelled.cancel();
    ASSERT_TRUE(testing::processEventsUntil([&] { return cancelled.isFinished(); })) << "cancelling wakes it";
}

TEST(QtMainActor, ADispatchOnTheMainActorFromItRunsAtOnceAndAPostLater) {
    auto installation = QtMainActor::install();
    std::vector<const char*> order;
    auto task = runtime::spawn(runtime::MainActor::executor(), [&]() -> asio::awaitable<void> {
        const auto strand = co_await asio::this_coro::executor;
        asio::post(strand, [&] { order.push_back("posted"); });
        asio::dispatch(strand, [&] { order.push_back("dispatched"); });
        order.push_back("after both");
        co_return;
    });
    // The posted handler waits behind the running coroutine, so the task can finish while `order`
    // still holds two entries; hence the wait for the third.
    ASSERT_TRUE(testing::processEventsUntil([&] { return task.isFinished() && order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<const char*>{"dispatched", "after both", "posted"}));
}

TEST(QtMainActor, RunsWorkInALaterTurnInTheOrderItWasQueued) {
    std::vector<int> ran;
    const asio::any_io_executor executor = QtMainActor();
    asio::post(executor, [&] { ran.push_back(1); });
    // Queued although the caller is on the Qt thread: dispatch runs inline from work already
    // running on the actor, as in the test above, and not from plain code between turns.
    asio::dispatch(executor, [&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty()) << "never inside the call that queued it";
    testing::processPendingEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace vantely
