/*
 * Checks that a race ends with its first contender, by value or by exception, and that a timeout
 * yields either the result or nothing. In both, the operations that lost must have ended before
 * the caller goes on. The race tests see this through the use count of a shared resource held by
 * each waiting coroutine, the timeout tests also through the number of sleepers on a virtual
 * clock, which moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;

/// Waits for `gate`, holding `resource` as a contender holds a socket.
asio::awaitable<int> valueAfter(Completion<> gate, int value, std::shared_ptr<int> resource) {
    // The parameters are taken by value, so the coroutine's frame owns a reference to `resource`
    // from the call on, even before it first runs, until the frame is destroyed.
    co_await gate.wait();
    co_return value + *resource;
}

/// Whether every contender has let go of the resource (only the test holds it).
bool released(const std::shared_ptr<int>& resource) { return resource.use_count() == 1; }

TEST(Race, TheFirstToEndWinsAndTheLosersHaveEndedBeforeItReturns) {
    TestLoop loop;
    auto resource = std::make_shared<int>(0);
    Completion<> never1, never3, now;
    // Resumed before anyone waits: the completion keeps its result, so this contender can end at
    // once while the other two gates stay shut.
    now.resume();
    auto winner = loop.run([&]() -> asio::awaitable<int> {
        std::vector<asio::awaitable<int>> contenders;
        contenders.push_back(valueAfter(never1, 1, resource));
        contenders.push_back(valueAfter(now, 2, resource));
        contenders.push_back(valueAfter(never3, 3, resource));
        auto racing = race(std::move(contenders));
        int value = co_await std::move(racing);
        // EXPECT rather than ASSERT, whose plain return does not compile in a coroutine.
        EXPECT_TRUE(released(resource));  // before anybody else could wait for the losers
        co_return value;
    });
    EXPECT_EQ(winner, 2);
}

TEST(Race, TheFirstToEndWinsEvenWithAnException) {
    TestLoop loop;
    auto resource = std::make_shared<int>(0);
    Completion<> never;
    auto failing = []() -> asio::awaitable<int> {
        throw std::runtime_error("refused");
        // Never reached, but it makes the lambda a coroutine, so the exception comes out when the
        // race awaits it and not at the call.
        co_return 0;
    };
    std::vector<asio::awaitable<int>> contenders;
    contenders.push_back(valueAfter(never, 1, resource));
    contenders.push_back(failing());
    EXPECT_THROW(loop.run(race(std::move(contenders))), std::runtime_error);
    EXPECT_TRUE(released(resource));
}

TEST(Race, CancellingTheCallerCancelsAndAwaitsEveryContender) {
    TestLoop loop;
    auto resource = std::make_shared<int>(0);
    Completion<> never1, never2;
    std::atomic<bool> started{false};
    auto caller = spawn(loop.executor(), [&]() -> asio::awaitable<int> {
        std::vector<asio::awaitable<int>> contenders;
        contenders.push_back(valueAfter(never1, 1, resource));
        contenders.push_back(valueAfter(never2, 2, resource));
        // Set before race() is called, so the cancellation may land just before the race or during
        // it; the contenders must be gone either way.
        started = true;
        auto racing = race(std::move(contenders));
        co_return co_await std::move(racing);
    });
    testing::waitUntil([&] { return started.load(); });
    caller.cancel();
    EXPECT_TRUE(testing::endsAborted(loop, caller));
    EXPECT_TRUE(released(resource));
}

TEST(WithTimeout, GivesTheResultWhenTheOperationEndsFirst) {
    TestLoop loop;
    VirtualClock virtualClock;
    auto quick = []() -> asio::awaitable<int> { co_return 9; };
    EXPECT_EQ(loop.run(withTimeout(virtualClock.clock(), 5s, quick())), 9);
    EXPECT_EQ(virtualClock.sleeperCount(), 0u);  // the timeout's sleep was cancelled and ended
}

TEST(WithTimeout, GivesNothingWhenTheDeadlineComesFirstAndTheOperationHasEnded) {
    TestLoop loop;
    VirtualClock virtualClock;
    Completion<> never;
    auto resource = std::make_shared<int>(0);
    auto timed = spawn(loop.executor(), withTimeout(virtualClock.clock(), 5s, valueAfter(never, 1, resource)));
    // The timeout must be asleep before the clock moves, or its 5s would count from the later
    // time. The advances of 4s and then 1s stop just short of the deadline and then reach it
    // exactly.
    testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; });
    virtualClock.advance(4s);
    EXPECT_FALSE(timed.isFinished());
    virtualClock.advance(1s);
    EXPECT_EQ(loop.wait(timed), std::nullopt);
    EXPECT_TRUE(released(resource));
}

TEST(WithTimeout, AVoidOperationReportsWhetherItCompleted) {
    TestLoop loop;
    VirtualClock virtualClock;
    auto nothing = []() -> asio::awaitable<void> { co_return; };
    EXPECT_TRUE(loop.run(withTimeout(virtualClock.clock(), 1s, nothing())));
    auto forever = [](Clock clock) -> asio::awaitable<void> { co_await clock.sleep(1h); };
    auto timed = spawn(loop.executor(), withTimeout(virtualClock.clock(), 1s, forever(virtualClock.clock())));
    // One sleeper is the operation's 1h and the other the timeout's 1s. Advancing by 1s wakes only
    // the timeout, so a final count of zero shows that the long sleep was cancelled.
    testing::waitUntil([&] { return virtualClock.sleeperCount() == 2; });
    virtualClock.advance(1s);
    EXPECT_FALSE(loop.wait(timed));
    EXPECT_EQ(virtualClock.sleeperCount(), 0u);
}

}  // namespace
}  // namespace vantely::runtime
