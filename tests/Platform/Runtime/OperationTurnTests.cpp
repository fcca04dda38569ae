/*
 * Checks that a turn passes between callers in the order they asked and that a cancelled waiter
 * drops out of the queue. Each caller is a coroutine on the actor's executor that acquires the
 * turn, logs its name and parks the hold in shared state, so the turn stays owned after the task
 * ends. The test thread reads and releases that state through bodies run on the same executor, and
 * polls the waiter count to know that a step has taken effect.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/OperationTurn.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace operation_turn {

/// The turn on a strand of its own, with callers that log when they own it.
class OperationTurnTest : public ::testing::Test {
protected:
    struct Shared {
        runtime::OperationTurn turn;
        // Declared after `turn`, so a hold left over at the end of a test is destroyed before the
        // turn it came from.
        std::optional<runtime::OperationTurn::Hold> holder;
        std::vector<std::string> owners;
    };

    /// Runs `body` on the strand and returns its result.
    template <class Body>
    auto onStrand(Body body) {
        return awaitOn(peer_.executor(),
                       actor_.run([this, body]() -> runtime::asio::awaitable<decltype(body(*shared_))> {
                           co_return body(*shared_);
                       }));
    }
    /// A caller that takes the turn, logs its name and keeps the turn in `holder`.
    runtime::Task<void> caller(std::string name) {
        auto task = runtime::spawn(actor_.executor(), [shared = shared_, name]() -> runtime::asio::awaitable<void> {
            auto acquiring = shared->turn.acquire();
            auto held = co_await std::move(acquiring);
            // No await separates the log from the move into `holder`, so a strand body that sees
            // the name also finds the turn held.
            shared->owners.push_back(name);
            shared->holder.emplace(std::move(held));
        });
        return task;
    }
    void awaitWaiters(std::size_t count) {
        ASSERT_TRUE(eventually([&] { return onStrand([](Shared& s) { return s.turn.waiterCount(); }) == count; }));
    }
    std::vector<std::string> owners() {
        // The lambda returns by value, so the copy is made on the strand.
        return onStrand([](Shared& s) { return s.owners; });
    }
    /// The holder gives the turn back.
    void release() {
        onStrand([](Shared& s) { s.holder.reset(); });
    }

    PeerThread peer_;
    runtime::Actor actor_{peer_.executor()};
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

TEST_F(OperationTurnTest, WaitersOwnTheTurnOneAtATimeInCallOrder) {
    auto first = caller("first");
    ASSERT_TRUE(eventually([&] { return first.isFinished(); })) << "a free turn made its caller wait";
    auto a = caller("a");
    // Waiting for each count before the next spawn fixes the queue order as a, b, c.
    awaitWaiters(1);
    auto b = caller("b");
    awaitWaiters(2);
    auto c = caller("c");
    awaitWaiters(3);

    for (const auto* next : {"a", "b", "c"}) {
        release();
        ASSERT_TRUE(eventually([&] { return owners().back() == next; })) << next << " did not get the turn";
        EXPECT_TRUE(onStrand([](Shared& s) { return s.turn.isBusy(); })) << "the turn was free between owners";
    }
    EXPECT_EQ(owners(), (std::vector<std::string>{"first", "a", "b", "c"}));
    release();
    EXPECT_FALSE(onStrand([](Shared& s) { return s.turn.isBusy(); }));
    auto later = caller("later");
    ASSERT_TRUE(eventually([&] { return later.isFinished(); })) << "a turn given back stayed taken";
}

TEST_F(OperationTurnTest, ACancelledWaiterLeavesTheQueue) {
    auto first = caller("first");
    auto a = caller("a");
    awaitWaiters(1);
    auto b = caller("b");
    awaitWaiters(2);
    a.cancel();
    // Without this wait the release could overtake the cancellation and hand the turn to `a`.
    awaitWaiters(1);
    release();
    ASSERT_TRUE(eventually([&] { return owners().back() == "b"; }));
    EXPECT_EQ(owners(), (std::vector<std::string>{"first", "b"}));
}

}  // namespace operation_turn
}  // namespace vantely::testing
