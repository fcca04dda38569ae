/*
 * Tests running a coroutine on a designated main thread and returning from it: the operation runs
 * on the installed executor, its result or failure goes back to the caller, and the caller resumes
 * on its own loop. InstalledMainThread supplies the main thread and TestLoop the threads that
 * callers run on. An installation lasts as long as its Installation object and excludes a second
 * one, so each test has to release its own before the next can install.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;

/// A main thread of the test's own: an io_context run on one thread, which
/// the test installs as the main executor.
class InstalledMainThread {
public:
    // The order matters: the executor is installed before the thread starts, and the work guard
    // exists before run(), which would otherwise return at once for lack of work.
    InstalledMainThread()
        : installation_(MainActor::install(context_.get_executor())),
          work_(asio::make_work_guard(context_)),
          thread_([this] { context_.run(); }) {}
    // Dropping the guard lets run() return once the remaining work is done; joining first would
    // wait for ever. The installation and the context are destroyed after this, when no thread is
    // left in run().
    ~InstalledMainThread() {
        work_.reset();
        thread_.join();
    }
    InstalledMainThread(const InstalledMainThread&) = delete;
    InstalledMainThread& operator=(const InstalledMainThread&) = delete;

    std::thread::id id() const { return thread_.get_id(); }

private:
    // Declared first, so that it is built before the members that refer to it and destroyed after
    // them.
    asio::io_context context_;
    MainActor::Installation installation_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

TEST(MainActor, RunsTheOperationOnTheInstalledEventLoopsThread) {
    InstalledMainThread mainThread;
    TestLoop loop;  // the caller runs on a pool of other threads
    struct Seen {
        std::thread::id caller, operation, afterwards;
        // Both flags start at the value the test rejects, so an assignment that never happened
        // shows up as a failure.
        bool isolatedInside = false, isolatedAfterwards = true;
    };
    auto seen = loop.run([]() -> asio::awaitable<Seen> {
        Seen seen;
        seen.caller = std::this_thread::get_id();
        seen.operation = co_await MainActor::run([&]() -> asio::awaitable<std::thread::id> {
            seen.isolatedInside = MainActor::isIsolated();
            co_return std::this_thread::get_id();
        });
        seen.afterwards = std::this_thread::get_id();
        seen.isolatedAfterwards = MainActor::isIsolated();
        co_return seen;
    });
    EXPECT_NE(seen.caller, mainThread.id());
    EXPECT_EQ(seen.operation, mainThread.id());
    EXPECT_TRUE(seen.isolatedInside);
    // Compared with the main thread and not with `caller`, since a coroutine on a pool may resume
    // on a different thread from the one it left.
    EXPECT_NE(seen.afterwards, mainThread.id());
    EXPECT_FALSE(seen.isolatedAfterwards);
}

TEST(MainActor, PassesTheOperationsFailureToTheCaller) {
    InstalledMainThread mainThread;
    TestLoop loop;
    EXPECT_THROW(loop.run([]() -> asio::awaitable<void> {
        co_await MainActor::run([]() -> asio::awaitable<void> {
            throw std::runtime_error("failed on the main thread");
            // Never reached, but it makes the lambda a coroutine, so that the exception is raised
            // in the awaited operation and not by the call that creates it.
            co_return;
        });
    }),
                 std::runtime_error);
}

TEST(MainActor, TheCallersCancellationReachesTheOperation) {
    InstalledMainThread mainThread;
    TestLoop loop;
    VirtualClock virtualClock;
    std::atomic<bool> sleepFailed{false};
    auto caller = spawn(loop.executor(), [&]() -> asio::awaitable<void> {
        co_await MainActor::run([&]() -> asio::awaitable<void> {
            try {
                co_await virtualClock.clock().sleep(1h);
            } catch (...) {
                sleepFailed = true;
                throw;
            }
        });
    });
    // One sleeper means that the operation has reached the main thread and parked there. The
    // virtual clock is never advanced, so only the cancellation can end the sleep.
    testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; });
    caller.cancel();
    EXPECT_TRUE(testing::endsAborted(loop, caller));
    EXPECT_TRUE(sleepFailed);
}

TEST(MainActor, IsInstalledOnceAtATime) {
    EXPECT_FALSE(MainActor::isIsolated());
    EXPECT_THROW(MainActor::executor(), std::logic_error);
    // With nothing installed, the call itself throws; the awaitable need not be awaited for the
    // error to show.
    EXPECT_THROW((void)MainActor::run([]() -> asio::awaitable<void> { co_return; }), std::logic_error);
    asio::io_context first;
    std::optional<MainActor::Installation> kept;
    {
        auto installation = MainActor::install(first.get_executor());
        EXPECT_THROW((void)MainActor::install(first.get_executor()), std::logic_error);
        kept.emplace(std::move(installation));
    }
    // The moved-from installation uninstalled nothing; the kept one does.
    EXPECT_THROW((void)MainActor::install(first.get_executor()), std::logic_error);
    // Ends the installation, which frees the place for an executor of another context.
    kept.reset();
    asio::io_context second;
    auto installation = MainActor::install(second.get_executor());
    // Installing does not make the installing thread the main one, and no thread runs `second`
    // here.
    EXPECT_FALSE(MainActor::isIsolated());
    EXPECT_NO_THROW(MainActor::executor());
}

}  // namespace
}  // namespace vantely::runtime
