/*
 * Tests a one-shot hand-over of a value or an exception to a single waiting coroutine: the first
 * resume or fail settles the result, and later ones return false. The tests vary whether the
 * waiter or the resumer comes first, and some resume from another thread. The last one uses an
 * executor that holds the waking thread inside execute() while the loop is torn down.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;
using testing::waitUntil;

TEST(Completion, FirstResumeWinsWhetherBeforeOrAfterTheWait) {
    TestLoop loop;
    // Resumed before anyone waits, so the completion has to keep the value. As unique_ptr cannot
    // be copied, the value must be moved through to the waiter.
    Completion<std::unique_ptr<int>> early;
    EXPECT_TRUE(early.resume(std::make_unique<int>(1)));
    EXPECT_FALSE(early.resume(std::make_unique<int>(2)));
    EXPECT_EQ(*loop.run(early.wait()), 1);

    Completion<int> late;
    auto waiter = spawn(loop.executor(), late.wait());
    std::thread resumer([&] { late.resume(7); });
    resumer.join();
    // The resumer has been joined, so the result is settled by now, whether or not the waiter has
    // started.
    EXPECT_FALSE(late.fail(std::make_exception_ptr(std::runtime_error("too late"))));
    EXPECT_EQ(loop.wait(waiter), 7);
}

TEST(Completion, FailRethrowsInTheWaiter) {
    TestLoop loop;
    Completion<> completion;
    completion.fail(std::make_exception_ptr(std::runtime_error("refused")));
    EXPECT_THROW(loop.run(completion.wait()), std::runtime_error);
}

TEST(Completion, ASecondConcurrentWaiterIsRefused) {
    TestLoop loop;
    Actor shared(loop.executor());  // one strand: the first has parked before the second runs
    Completion<int> completion;
    std::atomic<bool> waiting{false};
    auto first = spawn(shared.executor(), [&]() -> asio::awaitable<int> {
        waiting = true;
        co_return co_await completion.wait();
    });
    testing::waitUntil([&] { return waiting.load(); });
    auto second = spawn(shared.executor(), completion.wait());
    try {
        loop.wait(second);
        ADD_FAILURE() << "second waiter got a value";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::already_started);
    }
    // Refusing the second waiter leaves the first one parked, and it still gets the value.
    completion.resume(3);
    EXPECT_EQ(loop.wait(first), 3);
}

TEST(Completion, NoWakeUpIsLostWhenResumedFromAnotherThread) {
    TestLoop loop;
    for (int round = 0; round < 300; ++round) {
        Completion<int> completion;
        // Nothing waits for the coroutine to park, so over the rounds the resume may land before,
        // during or after the parking. A wake-up lost in between would leave the waiter parked.
        auto waiter = spawn(loop.executor(), completion.wait());
        std::thread resumer([&] { completion.resume(round); });
        ASSERT_EQ(loop.wait(waiter), round);
        // The waiter can finish while resume() is still returning on the other thread, which uses
        // `completion` and `round` by reference; join before they change or go.
        resumer.join();
    }
}

/// An executor over the loop's that keeps one thread, the waker, inside
/// execute() for a while after it has handed the work over: as if that thread
/// were descheduled right after waking a coroutine, while the coroutine runs
/// on and the test tears the loop down.
class PausingExecutor {
public:
    struct Pause {
        // A default id belongs to no running thread, so nobody pauses until the resumer stores its
        // own.
        std::atomic<std::thread::id> waker;
    };

    PausingExecutor(asio::any_io_executor inner, std::shared_ptr<Pause> pause)
        : inner_(std::move(inner)), pause_(std::move(pause)) {}

    template <class Function>
    void execute(Function&& function) const {
        // With blocking.never the function does not run inside this call, so the coroutine can go
        // on elsewhere while the waker sleeps below.
        asio::execution::execute(asio::require(inner_, asio::execution::blocking.never),
                                 std::forward<Function>(function));
        if (std::this_thread::get_id() == pause_->waker.load()) std::this_thread::sleep_for(200ms);
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept {
        return asio::query(inner_, asio::execution::context);
    }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    // execute() never blocks already, so a plain copy meets the requirement.
    PausingExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
    // Wraps the work-tracking executor again; handing out the inner one alone would lose the
    // pause.
    PausingExecutor prefer(asio::execution::outstanding_work_t::tracked_t property) const {
        return {asio::prefer(inner_, property), pause_};
    }

    friend bool operator==(const PausingExecutor& a, const PausingExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.pause_ == b.pause_;
    }

private:
    asio::any_io_executor inner_;
    std::shared_ptr<Pause> pause_;
};

TEST(Completion, ALoopTornDownWhileItsWakerIsStillInsideTheWakeOutlivesTheWaker) {
    auto pause = std::make_shared<PausingExecutor::Pause>();
    std::thread resumer;
    {
        // The loop, the completion and the waiter's handle all go at the end of this block, while
        // `resumer`, declared outside it, may still be inside resume().
        TestLoop loop(1);
        Completion<int> completion;
        std::atomic<bool> waiting{false};
        auto waiter = spawn(PausingExecutor(loop.executor(), pause), [&]() -> asio::awaitable<int> {
            waiting = true;
            co_return co_await completion.wait();
        });
        waitUntil([&] { return waiting.load(); }, "the waiter's start");
        // The loop's one thread runs this only after the step that parked the waiter.
        loop.run([]() -> asio::awaitable<void> { co_return; });
        // Captured by copy, so that the waker's own handles stay valid after the block has ended.
        // The id is stored before resume() because execute() compares against it during that call.
        resumer = std::thread([completion, pause] {
            pause->waker = std::this_thread::get_id();
            completion.resume(7);
        });
        EXPECT_EQ(loop.wait(waiter), 7);
    }  // the waker still holds the coroutine's executor here
    resumer.join();
}

}  // namespace
}  // namespace vantely::runtime
