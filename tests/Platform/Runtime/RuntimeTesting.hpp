#pragma once

// Drives runtime code from a test: a thread pool, a blocking run() with a
// safety timeout, and bounded waiting. The timeouts only turn a hang into a
// failure; no test asserts how long anything took.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"

namespace vantely::runtime::testing {

inline constexpr std::chrono::seconds safetyTimeout{60};

/// Names the hung test too: a brief run prints nothing else before the abort.
[[noreturn]] inline void abortHung(const char* what) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test)
        std::fprintf(stderr, "test hung: %s in %s.%s\n", what, test->test_suite_name(), test->name());
    else
        std::fprintf(stderr, "test hung: %s\n", what);
    std::abort();
}

/// Polls `condition` until it holds; aborts after the safety timeout.
template <class Condition>
void waitUntil(Condition condition, const char* what = "condition") {
    auto giveUp = std::chrono::steady_clock::now() + safetyTimeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) abortHung(what);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

/// Advances a virtual clock (or clocks that move with one, through
/// `continuous()`) by `by` once exactly `sleepers` sleep on it. A component
/// reads the clock as it arms a timer, so a timer armed just after the
/// advance would sleep its whole delay from the new time and never wake.
template <class VirtualClocks>
void advanceOnceAsleep(VirtualClocks& clocks, std::size_t sleepers, Clock::duration by,
                       const char* what = "the sleepers") {
    auto count = [&clocks] {
        if constexpr (std::is_same_v<VirtualClocks, VirtualClock>)
            return clocks.sleeperCount();
        else
            return clocks.continuous().sleeperCount();
    };
    waitUntil([&] { return count() == sleepers; }, what);
    clocks.advance(by);
}

class TestLoop {
public:
    explicit TestLoop(std::size_t threads = 4) : pool_(threads) {}
    ~TestLoop() {
        auto joined = std::async(std::launch::async, [this] { pool_.join(); });
        if (joined.wait_for(safetyTimeout) != std::future_status::ready) abortHung("work left on the loop");
    }

    asio::any_io_executor executor() { return pool_.get_executor(); }

    /// Runs `work` as a task and blocks until it ends; returns its result or rethrows.
    template <class T>
    T run(asio::awaitable<T> work) {
        auto task = spawn(executor(), std::move(work));
        return wait(task);
    }
    template <class Operation>
    requires std::is_invocable_v<Operation&>
    auto run(Operation operation) {
        auto task = spawn(executor(), std::move(operation));
        return wait(task);
    }

    /// Blocks until the task ends; takes its result or rethrows.
    template <class T>
    T wait(const Task<T>& task) {
        // Hands the outcome over under a lock rather than through a shared
        // std::future, so an exception is freed on this thread, in an order
        // ThreadSanitizer can follow.
        struct Handover {
            std::mutex mutex;
            std::condition_variable ended;
            bool done = false;
            std::exception_ptr error;
            std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        } handover;
        asio::co_spawn(executor(), takeInto(task, handover), asio::detached);
        std::unique_lock lock(handover.mutex);
        if (!handover.ended.wait_for(lock, safetyTimeout, [&] { return handover.done; })) abortHung("task did not end");
        if (handover.error) std::rethrow_exception(std::exchange(handover.error, nullptr));
        if constexpr (!std::is_void_v<T>) return std::move(*handover.value);
    }

private:
    template <class T, class Handover>
    static asio::awaitable<void> takeInto(Task<T> task, Handover& handover) {
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task.value();
                value = true;
            } else {
                value = co_await task.value();
            }
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(handover.mutex);
        handover.error = std::move(error);
        handover.value = std::move(value);
        handover.done = true;
        handover.ended.notify_one();
    }

    asio::thread_pool pool_;
};

/// Runs the task to its end and returns the failure it ended with, if any.
template <class T>
std::exception_ptr failureOf(TestLoop& loop, const Task<T>& task) {
    try {
        loop.wait(task);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

/// Runs `work` on `executor` (a strand, say) and returns once it has run.
template <class Executor, class Work>
void runOn(const Executor& executor, Work work) {
    std::promise<void> done;
    asio::post(executor, [&] {
        work();
        done.set_value();
    });
    if (done.get_future().wait_for(safetyTimeout) != std::future_status::ready) abortHung("work posted to a strand");
}

/// Runs the task to its end and says whether it ended by the runtime's
/// cancellation (TaskCancelled, not some other abort).
template <class T>
bool endsAborted(TestLoop& loop, const Task<T>& task) {
    try {
        loop.wait(task);
        return false;
    } catch (...) {
        return isTaskCancellation(std::current_exception());
    }
}

}  // namespace vantely::runtime::testing
