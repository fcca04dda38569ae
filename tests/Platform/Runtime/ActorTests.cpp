/*
 * Checks that an actor runs operations one at a time, that an operation waiting at an await lets
 * others in, and that a failure or a cancellation passes through the actor to its caller. The
 * first two tests share a counter whose plain integer shows a broken isolation as a wrong total;
 * the third runs bare lambdas on an actor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using testing::TestLoop;

/// A small actor: its state is touched only inside run().
class Counter {
public:
    explicit Counter(asio::any_io_executor executor) : actor_(std::move(executor)) {}

    asio::awaitable<int> increment() {
        return actor_.run([this]() -> asio::awaitable<int> {
            EXPECT_TRUE(actor_.isIsolated());
            co_return ++value_;
        });
    }

    /// Waits for `gate` in the middle of the operation: others run meanwhile.
    asio::awaitable<std::pair<int, int>> valueAcross(Completion<> arrived, Completion<> gate) {
        // The completions are captured by value while the test resumes its own gate, so this
        // relies on copies sharing one state.
        return actor_.run([this, arrived, gate]() -> asio::awaitable<std::pair<int, int>> {
            int before = value_;
            arrived.resume();
            co_await gate.wait();
            co_return std::pair{before, value_};
        });
    }

    Actor actor_;

private:
    int value_ = 0;
};

TEST(Actor, SerialisesOperationsFromManyTasks) {
    constexpr int tasks = 8;
    constexpr int perTask = 250;
    TestLoop loop(8);
    Counter counter(loop.executor());
    std::vector<Task<void>> workers;
    for (int t = 0; t < tasks; ++t)
        workers.push_back(spawn(loop.executor(), [&]() -> asio::awaitable<void> {
            for (int i = 0; i < perTask; ++i) {
                int ignored = co_await counter.increment();
                (void)ignored;
            }
        }));
    for (auto& worker : workers) loop.wait(worker);
    // 8 tasks of 250 increments make 2000, so one more must return 2001; a lost update would give
    // less.
    EXPECT_EQ(loop.run(counter.increment()), tasks * perTask + 1);
    EXPECT_FALSE(counter.actor_.isIsolated());
}

TEST(Actor, IsReentrantAtAwaits) {
    TestLoop loop;
    Counter counter(loop.executor());
    Completion<> arrived, gate;
    auto waiting = spawn(loop.executor(), counter.valueAcross(arrived, gate));
    loop.run(arrived.wait());
    // Finishes only if the parked operation has let go of the actor, since the gate opens
    // afterwards.
    loop.run(counter.increment());
    gate.resume();
    auto [before, after] = loop.wait(waiting);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 1);
}

TEST(Actor, PassesExceptionsAndCancellationToTheCaller) {
    TestLoop loop;
    Actor actor(loop.executor());
    // The co_return after the throw makes this lambda a coroutine, so the exception comes when it
    // is awaited, not inside the call to run().
    auto failing = actor.run([]() -> asio::awaitable<void> {
        throw std::runtime_error("refused");
        co_return;
    });
    EXPECT_THROW(loop.run(std::move(failing)), std::runtime_error);

    Completion<> never;
    std::atomic<bool> started{false};
    std::atomic<bool> sawCancellation{false};
    auto caller = spawn(loop.executor(), actor.run([&]() -> asio::awaitable<void> {
        auto token = co_await currentCancellation();
        auto registration = token.onCancel([&] { sawCancellation = true; });
        started = true;
        co_await never.wait();
    }));
    // started is set after the callback is registered, so the cancellation cannot come too early
    // to be seen.
    testing::waitUntil([&] { return started.load(); });
    caller.cancel();
    EXPECT_TRUE(testing::endsAborted(loop, caller));
    EXPECT_TRUE(sawCancellation);
}

}  // namespace
}  // namespace vantely::runtime
