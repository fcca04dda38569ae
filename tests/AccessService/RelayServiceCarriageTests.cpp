/*
 * Runs a relay session between two in-memory clients and checks what the relay does with the
 * chunks they send. A `RelayTestBed` supplies the relay, the grant and the joined sockets; a chunk
 * then goes from sender to receiver, comes out with a tag, and the receiver's acknowledgement of
 * that tag travels back and frees a place in the sender's window. The tests cover bulk transfer,
 * payload sizes, chunks sent before the peer joins, and a sender that overruns its window.
 */
#include <gtest/gtest.h>

#include <set>

#include "tests/AccessService/RelayTestPeers.hpp"

namespace vantely::testing {
namespace {

TEST(RelayServiceCarriage, BothSidesJoinAndCarryEightMebibytesEachWayByteExact) {
    RelayTestBed bed;
    auto granted = bed.grant();
    // The captures live in the lambda, a temporary destroyed at the end of this statement, so the
    // coroutine has to finish before `run` returns.
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, hostReady] = co_await bed.joined(granted, RelayRole::host);
        auto [controller, controllerReady] = co_await bed.joined(granted, RelayRole::controller);
        EXPECT_EQ(hostReady.windowChunks, static_cast<std::int64_t>(relay_frame::windowChunks));
        EXPECT_EQ(hostReady.carrierEpoch, std::optional<std::uint64_t>(0));
        EXPECT_EQ(controllerReady.carrierEpoch, std::optional<std::uint64_t>(0));

        const Bytes towardsController = randomBytes(8 << 20);
        const Bytes towardsHost = randomBytes((8 << 20) - 12345);
        auto [atController, atHost] = co_await exchangeBothWays(*host, *controller, towardsController, towardsHost,
                                                                relay_frame::maximumPayloadBytes);
        EXPECT_TRUE(atController == towardsController);
        EXPECT_TRUE(atHost == towardsHost);
    }());
}

TEST(RelayServiceCarriage, ChunksOfOneAndOfTheLargestSizePassAndEveryTagDiffers) {
    RelayTestBed bed;
    auto granted = bed.grant();
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, controller] = co_await bed.bothJoined(granted);
        std::set<Bytes> tags;
        for (std::size_t size : {std::size_t{1}, relay_frame::maximumPayloadBytes}) {
            for (auto* sender : {host.get(), controller.get()}) {
                auto* receiver = sender == host.get() ? controller.get() : host.get();
                const Bytes payload = randomBytes(size);
                co_await sender->sendChunk(payload);
                auto chunk = co_await receiver->receiveChunk();
                EXPECT_EQ(chunk.first, payload);
                // `insert` reports false for a tag already in the set, so the four tags, two sizes
                // times two directions, must be distinct.
                EXPECT_TRUE(tags.insert(chunk.second).second);
                co_await receiver->acknowledge(chunk.second);
                const std::vector<Bytes> acknowledged{chunk.second};
                co_await expectAcknowledgements(*sender, acknowledged);
            }
        }
    }());
}

TEST(RelayServiceCarriage, HoldsAWindowOfChunksUntilThePeerJoinsThenDeliversThemAfterReady) {
    RelayTestBed bed;
    auto granted = bed.grant();
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, hostReady] = co_await bed.joined(granted, RelayRole::host);
        std::vector<Bytes> sent;
        for (std::size_t index = 0; index < relay_frame::windowChunks; ++index) {
            sent.push_back(randomBytes(100 + index));
            co_await host->sendChunk(sent.back());
        }
        // The join helper parses the first message after the join as the ready message, so a held
        // chunk delivered ahead of it would break the join here.
        auto [controller, controllerReady] = co_await bed.joined(granted, RelayRole::controller);
        Bytes received;
        auto tags = co_await receiveAndAcknowledge(*controller, sent.size(), received);
        Bytes expected;
        for (const Bytes& chunk : sent) append(expected, chunk);
        EXPECT_EQ(received, expected);
        co_await expectAcknowledgements(*host, tags);

        // The window is free again.
        const Bytes last = randomBytes(7);
        co_await host->sendChunk(last);
        auto next = co_await controller->receiveChunk();
        EXPECT_EQ(next.first.size(), 7u);
    }());
}

TEST(RelayServiceCarriage, AChunkBeyondTheWindowEndsTheSenderWithAViolationAndTheCarrierRestarts) {
    RelayTestBed bed;
    auto granted = bed.grant();
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, controller] = co_await bed.bothJoined(granted);
        const Bytes chunk(1, 0x01);
        // `<=` makes this `windowChunks` + 1 chunks, and the controller acknowledges none, so only
        // the last one exceeds the window.
        for (std::size_t index = 0; index <= relay_frame::windowChunks; ++index) co_await host->sendChunk(chunk);
        EXPECT_EQ(co_await host->closeCode(), websocket_close::policyViolation);
        // Chunks delivered before the overrun may still be queued at the controller, hence the
        // skipping.
        EXPECT_EQ(co_await controller->closeCode(true), websocket_close::epochRestart);
    }());
}

}  // namespace
}  // namespace vantely::testing
