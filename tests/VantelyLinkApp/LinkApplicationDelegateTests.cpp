/*
 * Tests that a quit request is confirmed exactly once, by the end of the shutdown or by a
 * two-second deadline. The fixture drives everything by hand: a request only queues work, settle()
 * runs it on the test's io_context, the virtual clock brings the deadline nearer, and the gate
 * decides when the shutdown ends.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkApp/LinkApplicationDelegate.hpp"

// The deferred quit on a test main loop and the virtual clock: one
// confirmation, whichever of the shutdown and the deadline comes first.

namespace vantely {
namespace {

using namespace std::chrono_literals;

class LinkApplicationDelegateTest : public ::testing::Test {
protected:
    // The gate is opened and the loop run while the members are still alive, so a shutdown left
    // waiting can finish before what it uses is destroyed.
    ~LinkApplicationDelegateTest() override {
        delegate.reset();
        shutdownGate.resume();
        settle();
    }

    void settle() {
        // An io_context that ran out of work stays stopped, and poll would return at once without
        // the restart.
        for (int round = 0; round < 8; ++round) {
            context.restart();
            context.poll();
        }
    }

    /// A shutdown that ends when the test resumes the gate, counting its starts.
    void setBlockingShutdown() {
        delegate->setShutdown([this]() -> runtime::asio::awaitable<void> {
            ++shutdowns;
            // Copied so that nothing after the wait reads the captured `this`, which lives in the
            // lambda object and not in the coroutine's frame.
            auto gate = shutdownGate;
            co_await gate.wait();
        });
    }

    boost::asio::io_context context;
    runtime::MainActor::Installation installation = runtime::MainActor::install(context.get_executor());
    runtime::VirtualClock clock;
    int confirmations = 0;
    int shutdowns = 0;
    runtime::Completion<> shutdownGate;
    std::shared_ptr<LinkApplicationDelegate> delegate =
        LinkApplicationDelegate::make(clock.clock(), [this] { ++confirmations; });
};

TEST_F(LinkApplicationDelegateTest, WithoutAModelTheQuitIsConfirmedAtOnce) {
    delegate->applicationShouldTerminate();
    EXPECT_TRUE(delegate->isTerminating());
    EXPECT_EQ(confirmations, 0) << "nothing runs before the request returns";
    settle();
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(clock.sleeperCount(), 0u) << "the deadline was cancelled";
    clock.advance(5s);
    settle();
    EXPECT_EQ(confirmations, 1);
}

TEST_F(LinkApplicationDelegateTest, AFinishedShutdownConfirmsAndTheDeadlineNever) {
    setBlockingShutdown();
    delegate->applicationShouldTerminate();
    settle();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(confirmations, 0);
    clock.advance(1s);
    shutdownGate.resume();
    settle();
    EXPECT_EQ(confirmations, 1);
    EXPECT_TRUE(delegate->hasReplied());
    clock.advance(5s);
    settle();
    EXPECT_EQ(confirmations, 1);
}

TEST_F(LinkApplicationDelegateTest, ABlockedShutdownIsConfirmedTwoSecondsAfterTheFirstRequest) {
    setBlockingShutdown();
    delegate->applicationShouldTerminate();
    settle();
    ASSERT_EQ(clock.sleeperCount(), 1u);
    clock.advance(1s);
    // A second request, as the menu's quit after a signal: no new task.
    delegate->applicationShouldTerminate();
    settle();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(clock.sleeperCount(), 1u);
    // One second has passed, so this reaches 2s - 1ns after the first request. Had the second
    // request restarted the deadline, the next nanosecond would not bring the confirmation.
    clock.advance(1s - 1ns);
    settle();
    EXPECT_EQ(confirmations, 0);
    clock.advance(1ns);
    settle();
    EXPECT_EQ(confirmations, 1);
    shutdownGate.resume();
    settle();
    EXPECT_EQ(confirmations, 1) << "the abandoned shutdown confirms nothing";
}

}  // namespace
}  // namespace vantely
