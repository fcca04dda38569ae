/*
 * Checks that a broadcaster gives observers its latest value rather than a backlog, ends their
 * streams once it is finished, and can limit how many observe at a time. The sends come from the
 * test's own thread or from threads it has already joined, and the streams are then read one
 * element at a time through a TestLoop.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/Broadcaster.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using testing::TestLoop;

TEST(Broadcaster, ANewObserverGetsTheCurrentValueAtOnce) {
    TestLoop loop;
    Broadcaster<std::string> state("idle");
    state.send("connecting");
    auto observer = state.observe();
    EXPECT_EQ(loop.run(observer.next()), "connecting");
    EXPECT_EQ(state.value(), "connecting");
}

TEST(Broadcaster, ASlowObserverSeesOnlyTheNewestValue) {
    TestLoop loop;
    Broadcaster<int> counter(0);
    auto slow = counter.observe();
    auto other = counter.observe();
    for (int value = 1; value <= 5; ++value) counter.send(value);
    EXPECT_EQ(loop.run(slow.next()), 5);
    EXPECT_EQ(loop.run(other.next()), 5);
    counter.send(6);
    EXPECT_EQ(loop.run(slow.next()), 6);
}

TEST(Broadcaster, FinishEndsObserversAfterTheLastValue) {
    TestLoop loop;
    Broadcaster<int> counter(1);
    auto observer = counter.observe();
    counter.send(2);
    counter.finish();
    // A send after finish() changes nothing: the observer still ends on 2, and one that arrives
    // later gets 2 before its own end.
    counter.send(3);
    EXPECT_EQ(loop.run(observer.next()), 2);
    EXPECT_EQ(loop.run(observer.next()), std::nullopt);
    auto late = counter.observe();
    EXPECT_EQ(loop.run(late.next()), 2);
    EXPECT_EQ(loop.run(late.next()), std::nullopt);
}

TEST(Broadcaster, ObserversBeyondTheLimitEndAtOnceUntilOneIsDropped) {
    TestLoop loop;
    Broadcaster<int> counter(7);
    std::vector<AsyncStream<int>> observers{counter.observeUpTo(2)};
    observers.push_back(counter.observeUpTo(2));
    auto refused = counter.observeUpTo(2);
    EXPECT_EQ(loop.run(refused.next()), std::nullopt);
    // Destroying a stream frees its place: with two of two taken the third ended without a value,
    // and now the next one is let in.
    observers.pop_back();
    auto accepted = counter.observeUpTo(2);
    EXPECT_EQ(loop.run(accepted.next()), 7);
}

TEST(Broadcaster, ConcurrentSendersEndOnTheSameValueForEveryObserver) {
    TestLoop loop;
    Broadcaster<int> counter(0);
    std::vector<AsyncStream<int>> observers{counter.observe(), counter.observe(), counter.observe()};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s)
        senders.emplace_back([&, s] {
            for (int i = 1; i <= 500; ++i) counter.send(s * 1000 + i);
        });
    for (auto& sender : senders) sender.join();
    // Which sender comes last differs from run to run, so the observers are compared with value()
    // and not with a fixed number.
    for (auto& observer : observers) EXPECT_EQ(loop.run(observer.next()), counter.value());
}

}  // namespace
}  // namespace vantely::runtime
