/*
 * Checks two ways for work to outlast its caller's cancellation: one where the work never notices
 * it, and one where it interrupts the wait in progress but not the steps after it. Completions act
 * as gates between the test thread and the coroutines: the work signals its start, the test
 * cancels the caller, and then the test supplies the value that lets the work end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using testing::TestLoop;

/// Reports its start, answers what `answer` gives, and records whether its
/// own task was cancelled meanwhile.
asio::awaitable<int> pastCancellationAnswer(Completion<>& started, Completion<int>& answer,
                                            std::atomic<bool>& cancelled) {
    started.resume();
    const int value = co_await answer.wait();
    // Read only after the answer, which the test sends after cancel(), so a cancellation passed on
    // to the work has had its chance to show.
    const CancellationToken token = co_await currentCancellation();
    cancelled = token.isCancelled();
    co_return value;
}

/// Waits on `never` until the caller's cancellation interrupts it, then on `later`.
asio::awaitable<int> pastCancellationCarriesOn(Completion<>& started, Completion<int>& never, Completion<int>& later) {
    started.resume();
    int interrupted = 0;
    try {
        co_await never.wait();
    } catch (const TaskCancelled&) {
        interrupted = 1;
    }
    const int value = co_await later.wait();
    co_return interrupted + value;
}

TEST(PastCancellation, ACancelledCallerStillGetsTheResultOfWorkItsCancellationNeverReaches) {
    TestLoop loop;
    // The caller's cancellation lands before or after the work ends, in turn.
    for (int round = 0; round < 20; ++round) {
        Completion<> started;
        Completion<int> answer;
        // Starts true, so the check for false passes only if the work ran to the end and stored
        // its own reading.
        std::atomic<bool> workCancelled{true};
        std::atomic<bool> throwingAfter{false};
        auto caller = spawn(loop.executor(), [&]() -> asio::awaitable<int> {
            auto running = runPastCancellation(loop.executor(), pastCancellationAnswer(started, answer, workCancelled));
            const int value = co_await std::move(running);
            throwingAfter = co_await asio::this_coro::throw_if_cancelled();
            co_return value;
        });
        // Cancelling before the work has started would test a different case, so the start comes
        // first.
        loop.run(started.wait());
        caller.cancel();
        if (round % 2 == 0) std::this_thread::yield();
        answer.resume(round);
        EXPECT_EQ(loop.wait(caller), round);
        EXPECT_FALSE(workCancelled) << "round " << round;
        EXPECT_TRUE(throwingAfter) << "round " << round << ": the caller's throwing is back on";
    }
}

TEST(PastCancellation, TheCancellationInterruptsTheWaitInProgressAndTheLaterStepsStillRun) {
    TestLoop loop;
    Completion<> started;
    Completion<int> never;
    Completion<int> later;
    auto caller = spawn(loop.executor(), pastCancellation(pastCancellationCarriesOn(started, never, later)));
    loop.run(started.wait());
    caller.cancel();
    later.resume(41);
    // The interrupted wait adds 1 and the later one 41; a missing interruption would leave the
    // task waiting on `never`.
    EXPECT_EQ(loop.wait(caller), 42);
}

}  // namespace
}  // namespace vantely::runtime
