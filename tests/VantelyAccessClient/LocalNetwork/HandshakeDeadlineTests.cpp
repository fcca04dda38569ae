// The handshake deadline race on the virtual clock: which of a value, the
// operation's error, the time-out and the caller's cancellation wins.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using runtime::testing::waitUntil;

// Sets a step that waits on read against a timer on the virtual clock. Advancing the clock wakes
// the timer, whose time-out action fails read and so unblocks the step.
class HandshakeDeadlineTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    VirtualHostAccessClock clocks{1'700'000'000.0};
    /// Added to every reading of the race's clock, so a reading can be late without waking a sleeper.
    std::shared_ptr<std::atomic<std::int64_t>> readingOffsetMilliseconds = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<int>> timeouts = std::make_shared<std::atomic<int>>(0);
    /// The step's blocked read: the time-out action fails it as closing a stream would.
    runtime::Completion<int> read;

    // Only the reading is shifted; sleeping still follows the virtual clock. The offset is shared,
    // so a race that has already started sees a later change to it.
    HostAccessClock clock() {
        HostAccessClock clock = clocks.clock();
        // The old function is captured before the assignment replaces it; calling clock.read
        // inside would recurse.
        clock.read = [read = clock.read, offset = readingOffsetMilliseconds] {
            HostAccessTime now = read();
            now.instant += std::chrono::milliseconds(offset->load());
            return now;
        };
        return clock;
    }
    // The closure's copy of read shares its state with the member, which is how failing it here
    // ends blockedRead().
    std::function<void()> onTimeout() {
        return [timeouts = timeouts, read = read] {
            ++*timeouts;
            read.fail(std::make_exception_ptr(GatewayFailure(GatewayError::closed)));
        };
    }
    awaitable<int> blockedRead() {
        auto waiting = read.wait();
        int value = co_await std::move(waiting);
        co_return value;
    }
    runtime::Task<int> raceBlockedRead(std::int64_t seconds) {
        auto task = runtime::spawn(loop.executor(), withHandshakeDeadline(clock(), seconds, onTimeout(), blockedRead()));
        // The blocked read is no clock sleeper, so a count of one means the timer is set.
        // Advancing the clock before that could start the deadline late and leave the timer
        // asleep.
        waitUntil([&] { return clocks.continuous().sleeperCount() == 1; }, "the race's timer");
        return task;
    }
    std::string failure(const runtime::Task<int>& task) {
        return testing::failureOf([&] { loop.wait(task); });
    }
};

TEST_F(HandshakeDeadlineTest, AValueJustBeforeTheDeadlineIsReturned) {
    // The captured clock lives in the lambda object, so answerLate must outlive the coroutine it
    // returns; here it lasts until the task has been waited for.
    auto answerLate = [clock = clock()]() -> awaitable<int> {
        auto sleeping = clock.sleepUntil(clock.read().instant + 9900ms);
        co_await std::move(sleeping);
        co_return 42;
    };
    auto task = runtime::spawn(loop.executor(), withHandshakeDeadline(clock(), 10, onTimeout(), answerLate()));
    waitUntil([&] { return clocks.continuous().sleeperCount() == 2; }, "the step and the timer");
    // At 9.9 s the step wakes, while the timer still has 0.1 s to go before its 10 s deadline.
    clocks.advance(9900ms);
    EXPECT_EQ(loop.wait(task), 42);
    EXPECT_EQ(*timeouts, 0) << "a step in time is not interrupted";
    EXPECT_EQ(clocks.continuous().sleeperCount(), 0u) << "the timer was cancelled";
}

TEST_F(HandshakeDeadlineTest, AStepBlockedInItsReadTimesOutRatherThanFailingWithTheClosedStream) {
    auto task = raceBlockedRead(10);
    // The action fails the read with GatewayError.closed, so that error reaches the race too; the
    // caller must still see the time-out.
    clocks.advance(10s);
    EXPECT_EQ(failure(task), "GatewayError.handshakeTimedOut");
    EXPECT_GE(*timeouts, 1);
}

TEST_F(HandshakeDeadlineTest, AStepThatFailsInTimeFailsWithItsOwnErrorAfterTheTimeOutAction) {
    auto refuse = []() -> awaitable<int> {
        fail(PairingError::denied);
        // Not reached, but the co_return is what makes this lambda a coroutine.
        co_return 0;
    };
    EXPECT_EQ(testing::failureOf([&] { loop.run(withHandshakeDeadline(clock(), 10, onTimeout(), refuse())); }),
              "PairingError.denied");
    EXPECT_EQ(*timeouts, 1);
}

TEST_F(HandshakeDeadlineTest, ACancelledCallerEndsCancelledEvenAtTheDeadline) {
    // With 0 the race reads a time before its deadline; with 10'000 ms it reads exactly the 10 s
    // deadline. The timer sleeps on in both rounds, so only the cancellation can end the step.
    for (std::int64_t late : {0, 10'000}) {
        *readingOffsetMilliseconds = 0;
        auto task = raceBlockedRead(10);
        *readingOffsetMilliseconds = late;
        task.cancel();
        EXPECT_TRUE(runtime::testing::endsAborted(loop, task)) << late;
        EXPECT_GE(*timeouts, 1);
        // The time-out action has failed the old completion, which would end the next round's step
        // at once.
        read = {};
    }
}

TEST_F(HandshakeDeadlineTest, AValueThatArrivesAtOrAfterTheDeadlineTimesOut) {
    auto answerNow = []() -> awaitable<int> { co_return 7; };
    const auto now = clock().read().instant;
    // One deadline is a second past and the other equals the current reading, so a value that
    // arrives exactly at the deadline is already too late.
    for (auto deadline : {now - 1s, now}) {
        EXPECT_EQ(testing::failureOf([&] { loop.run(raceHandshakeDeadline(clock(), deadline, onTimeout(), answerNow())); }),
                  "GatewayError.handshakeTimedOut");
    }
    EXPECT_EQ(*timeouts, 2);
}

TEST_F(HandshakeDeadlineTest, AStepWithoutAResultReturnsInTime) {
    auto nothing = []() -> awaitable<void> { co_return; };
    loop.run(withHandshakeDeadline(clock(), 10, onTimeout(), nothing()));
    EXPECT_EQ(*timeouts, 0);
}

}  // namespace
}  // namespace vantely
