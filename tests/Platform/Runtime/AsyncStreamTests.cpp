/*
 * Checks which values a stream keeps, drops or hands straight to a waiting consumer, first from
 * one thread and then with producers racing the consumer. Values go in through yield() and come
 * out through next() until finish() ends the stream; a value the policy discards shows up in
 * droppedCount() instead. The last tests cover wake-ups and a cancelled consumer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using testing::TestLoop;

// Ends at the first empty optional, so it returns only once the stream is finished. The stream is
// taken by value while callers go on using theirs, so copies must share one buffer and one drop
// count.
asio::awaitable<std::vector<int>> drain(AsyncStream<int> stream) {
    std::vector<int> values;
    while (auto value = co_await stream.next()) values.push_back(*value);
    co_return values;
}

struct PolicyCase {
    const char* name;
    BufferingPolicy policy;
    std::vector<int> received;
    std::size_t dropped;
};

class BufferingPolicies : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(BufferingPolicies, KeepWhatThePolicySaysAndCountTheRest) {
    TestLoop loop;
    const auto& expected = GetParam();
    AsyncStream<int> stream(expected.policy);
    // Nobody is receiving yet, so the policy alone decides: with room for the newest 2, values 1
    // to 4 are dropped and 5 and 6 stay.
    for (int value = 1; value <= 6; ++value) stream.yield(value);
    stream.finish();
    // A value yielded after the finish is refused without being counted: the unbounded case still
    // expects 0 dropped.
    EXPECT_EQ(stream.yield(7), YieldResult::terminated);
    EXPECT_EQ(loop.run(drain(stream)), expected.received);
    EXPECT_EQ(stream.droppedCount(), expected.dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, BufferingPolicies,
    ::testing::Values(PolicyCase{"unbounded", BufferingPolicy::unbounded(), {1, 2, 3, 4, 5, 6}, 0},
                      PolicyCase{"newest2", BufferingPolicy::bufferingNewest(2), {5, 6}, 4},
                      PolicyCase{"oldest2", BufferingPolicy::bufferingOldest(2), {1, 2}, 4},
                      PolicyCase{"newest0", BufferingPolicy::bufferingNewest(0), {}, 6},
                      PolicyCase{"oldest0", BufferingPolicy::bufferingOldest(0), {}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsyncStream, YieldReportsWhatThePolicyDid) {
    AsyncStream<int> newest(BufferingPolicy::bufferingNewest(1));
    EXPECT_EQ(newest.yield(1), YieldResult::enqueued);
    // Dropped means that some value was lost, not necessarily this one: here 2 replaces 1, while
    // the oldest policy below keeps 1 and turns 2 away.
    EXPECT_EQ(newest.yield(2), YieldResult::dropped);
    AsyncStream<int> oldest(BufferingPolicy::bufferingOldest(1));
    EXPECT_EQ(oldest.yield(1), YieldResult::enqueued);
    EXPECT_EQ(oldest.yield(2), YieldResult::dropped);
}

TEST(AsyncStream, AWaitingConsumerTakesTheValueEvenWithNoBuffer) {
    TestLoop loop;
    AsyncStream<int> stream(BufferingPolicy::bufferingNewest(0));
    std::atomic<bool> waiting{false};
    auto consumer = spawn(loop.executor(), [&]() -> asio::awaitable<std::optional<int>> {
        waiting = true;
        co_return co_await stream.next();
    });
    // The flag is set before next() is called, so it does not yet prove that the consumer is
    // parked; hence the repeated yield that follows.
    testing::waitUntil([&] { return waiting.load(); });
    // Until the consumer has parked the policy drops; then the value is handed over.
    testing::waitUntil([&] { return stream.yield(42) == YieldResult::enqueued; });
    EXPECT_EQ(loop.wait(consumer), 42);
}

struct ConcurrentCase {
    const char* name;
    BufferingPolicy policy;
};

class ConcurrentProducers : public ::testing::TestWithParam<ConcurrentCase> {};

TEST_P(ConcurrentProducers, EveryValueIsReceivedOrCountedAsDropped) {
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    TestLoop loop;
    AsyncStream<int> stream(GetParam().policy);
    auto consumer = spawn(loop.executor(), drain(stream));
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            // The value carries its producer: with 2000 each, 4001 is the second value of producer
            // 2, and dividing by 2000 gets the producer back.
            for (int i = 0; i < perProducer; ++i) stream.yield(p * perProducer + i);
        });
    for (auto& thread : threads) thread.join();
    // Finishing only after the joins matters: a yield refused as terminated would be neither
    // received nor counted, and the sum below would fall short of 8000.
    stream.finish();
    auto received = loop.wait(consumer);
    EXPECT_EQ(received.size() + stream.droppedCount(), std::size_t(producers * perProducer));
    // Each producer's values arrive in the order it yielded them.
    std::vector<int> last(producers, -1);
    for (int value : received) {
        auto& previous = last[value / perProducer];
        // Strictly greater rather than one more, because a bounded policy may leave gaps.
        EXPECT_LT(previous, value);
        previous = value;
    }
    if (GetParam().policy.kind == BufferingPolicy::Kind::unbounded) {
        EXPECT_EQ(stream.droppedCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, ConcurrentProducers,
                         ::testing::Values(ConcurrentCase{"unbounded", BufferingPolicy::unbounded()},
                                           ConcurrentCase{"newest3", BufferingPolicy::bufferingNewest(3)},
                                           ConcurrentCase{"oldest3", BufferingPolicy::bufferingOldest(3)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each round races a yield and a finish against a consumer about to park; a missed wake-up would
// leave the wait for it without an end.
TEST(AsyncStream, NoWakeUpIsLostBetweenOneProducerAndTheConsumer) {
    TestLoop loop;
    for (int round = 0; round < 300; ++round) {
        AsyncStream<int> stream;
        auto consumer = spawn(loop.executor(), drain(stream));
        std::thread producer([&] {
            stream.yield(round);
            stream.finish();
        });
        producer.join();
        ASSERT_EQ(loop.wait(consumer), std::vector<int>{round});
    }
}

TEST(AsyncStream, CancellingTheConsumerLeavesTheStreamUsable) {
    TestLoop loop;
    AsyncStream<int> stream;
    std::atomic<bool> waiting{false};
    auto consumer = spawn(loop.executor(), [&]() -> asio::awaitable<std::optional<int>> {
        waiting = true;
        co_return co_await stream.next();
    });
    testing::waitUntil([&] { return waiting.load(); });
    consumer.cancel();
    EXPECT_TRUE(testing::endsAborted(loop, consumer));
    // Sent only after the cancelled consumer has ended, so it cannot take the 5; the value waits
    // in the buffer for the next call.
    stream.yield(5);
    EXPECT_EQ(loop.run(stream.next()), 5);
}

}  // namespace
}  // namespace vantely::runtime
