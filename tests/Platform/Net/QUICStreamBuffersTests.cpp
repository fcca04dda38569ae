/*
 * Drives the QUIC send queue and receive buffer directly, with no engine or network. The send
 * queue moves bytes along in two separate steps: take() advances past bytes handed on and returns
 * the completions of sends that are now taken whole, while acknowledged() reports an absolute
 * stream position and completes nothing. What is still queued at the end comes back through
 * abandon(). The receive buffer is plainer: chunks are appended and read out again across their
 * boundaries.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Net/QUIC/QUICStreamBuffers.hpp"

namespace vantely::net {
namespace {

struct SendStep {
    const char* name;
    /// Bytes the engine takes from unsent(), then the acknowledged end.
    std::size_t take;
    std::uint64_t acknowledged;
    /// Sends done after this step, in all, and the next unsent byte's value.
    std::size_t doneSoFar;
    std::optional<std::uint8_t> nextUnsent;
};

/// Three sends of 3, 2 and 4 bytes whose bytes count up from 0.
TEST(QUICSendQueueTest, HandsBytesOnInOrderAndCompletesSendsOnceTakenWhole) {
    QUICSendQueue queue;
    std::vector<std::size_t> done;
    // Counting across sends makes a byte's value equal its stream offset: the sends hold 0-2, 3-4
    // and 5-8, so unsent().front() shows how many bytes were taken.
    std::uint8_t next = 0;
    for (std::size_t length : {3u, 2u, 4u}) {
        Bytes bytes;
        for (std::size_t index = 0; index < length; ++index) bytes.push_back(next++);
        queue.push(std::move(bytes), [&done, length](boost::system::error_code) { done.push_back(length); });
    }
    const SendStep steps[] = {
        {"part of the first send", 2, 0, 0, 2},
        {"the rest of the first send", 1, 0, 1, 3},
        {"acknowledged before taken whole", 1, 3, 1, 4},
        {"the second and part of the third", 3, 5, 2, 7},
        {"the last bytes", 2, 5, 3, std::nullopt},
        {"everything acknowledged", 0, 9, 3, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The queue returns completions instead of calling them, so the caller runs them, here
        // with a default error code, meaning success.
        for (auto& completion : queue.take(step.take)) completion({});
        queue.acknowledged(step.acknowledged);
        EXPECT_EQ(done.size(), step.doneSoFar);
        auto unsent = queue.unsent();
        if (step.nextUnsent) {
            ASSERT_FALSE(unsent.empty());
            EXPECT_EQ(unsent.front(), *step.nextUnsent);
        } else {
            EXPECT_TRUE(unsent.empty());
        }
    }
    EXPECT_EQ(done, (std::vector<std::size_t>{3, 2, 4}));
    EXPECT_TRUE(queue.abandon().empty());
}

TEST(QUICSendQueueTest, AbandonReturnsOnlyTheSendsNotYetTakenWhole) {
    QUICSendQueue queue;
    queue.push(Bytes(4, 1), [](boost::system::error_code) {});
    queue.push(Bytes(4, 2), [](boost::system::error_code) {});
    queue.push(Bytes(4, 3), [](boost::system::error_code) {});
    // Six of twelve bytes cover the first send and half of the second, so the half-taken one is
    // still abandoned along with the third.
    EXPECT_EQ(queue.take(6).size(), 1u);
    EXPECT_EQ(queue.abandon().size(), 2u);
}

TEST(QUICReceiveBufferTest, GivesOutBytesOldestFirstWithinTheLimit) {
    QUICReceiveBuffer buffer;
    buffer.append(Bytes{1, 2, 3});
    buffer.append(Bytes{4, 5});
    EXPECT_EQ(buffer.take(2), (Bytes{1, 2}));
    buffer.append(Bytes{6});
    EXPECT_EQ(buffer.size(), 4u);
    EXPECT_EQ(buffer.take(10), (Bytes{3, 4, 5, 6}));
    EXPECT_TRUE(buffer.take(10).empty());
}

}  // namespace
}  // namespace vantely::net
