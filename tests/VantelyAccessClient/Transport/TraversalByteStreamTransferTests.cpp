/*
 * Sends random data from a host stream to a controller stream over running carriers and compares
 * the hashes of what was written and what was read. `StreamLink` keeps transmit loops and readers
 * going on both carriers at once, so selecting a carrier only changes which of the loops gets
 * packets. `transfer` runs the writer and reader together, so flow control, and not the test, sets
 * the pace. Byte counters then show which carrier was used, and the buffer metrics show that the
 * windows kept to their limits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Core/Random.hpp"
#include "Platform/Crypto/SHA256Hasher.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"

// Bulk transfers between two streams over real carriers: a loopback TCP
// connection and an in-memory relay, also switching between them mid-way.

namespace vantely {
namespace {

using runtime::Task;
using runtime::testing::TestLoop;
using Carrier = TraversalByteStream::Carrier;
namespace asio = runtime::asio;

// 32 windows' worth: every window, retransmission and switch path is crossed
// many times over; volume and speed belong to the benchmarks.
constexpr std::uint64_t bulkLength = std::uint64_t(128) << 20;
// More than the 64000 bytes a segment may carry, so no write fits into a single data segment.
constexpr std::size_t writeLength = 65536;

/// Two streams joined by both carriers, each carrier with its transmit loops
/// and readers running.
class StreamLink {
public:
    // The streams come first, because each relay direction is built around the stream it delivers
    // to. What the host sends therefore goes into `toController_`, and the other way round.
    explicit StreamLink(TestLoop& loop) : loop_(loop) {
        auto [hostKeys, controllerKeys] = testing::traversalKeyPair();
        host = TraversalByteStream::create(hostKeys, {});
        controller = TraversalByteStream::create(controllerKeys, {});
        std::tie(hostTCP_, controllerTCP_) = testing::FramedTCPCarrier::connectedPair(loop.executor(), loop.executor());
        toController_ = std::make_unique<testing::MemoryRelayDirection>(controller);
        toHost_ = std::make_unique<testing::MemoryRelayDirection>(host);
        startTCP(host, hostTCP_);
        startTCP(controller, controllerTCP_);
        startRelay(host, *toController_);
        startRelay(controller, *toHost_);
    }

    // The tasks use the relay directions through plain references, so all of them must have ended
    // before the members go. The streams close first to end the transmit loops, then the relays
    // and sockets to end the pumps and readers; waiting before the closing would never finish.
    ~StreamLink() {
        host->close();
        controller->close();
        toController_->close();
        toHost_->close();
        hostTCP_->close();
        controllerTCP_->close();
        for (auto& task : tasks_) {
            try {
                loop_.wait(task);
            } catch (...) {
                // Readers end with the socket's closing; only their ending matters here.
            }
        }
    }

    // The choice governs what a stream itself sends, the data on the host's side and the
    // acknowledgements on the controller's, so both are switched. For a moment they may differ,
    // which does no harm since both carriers keep receiving.
    void select(Carrier carrier) {
        host->select(carrier, false);
        controller->select(carrier, false);
    }

    std::shared_ptr<TraversalByteStream> host;
    std::shared_ptr<TraversalByteStream> controller;

private:
    void startTCP(const std::shared_ptr<TraversalByteStream>& stream,
                  const std::shared_ptr<testing::FramedTCPCarrier>& carrier) {
        tasks_.push_back(runtime::spawn(carrier->executor(), stream->transmit(Carrier::tcp, carrier->sender())));
        tasks_.push_back(runtime::spawn(carrier->executor(), carrier->run(stream)));
    }
    void startRelay(const std::shared_ptr<TraversalByteStream>& stream, const testing::MemoryRelayDirection& relay) {
        tasks_.push_back(runtime::spawn(loop_.executor(), stream->transmit(Carrier::relay, relay.sender())));
        tasks_.push_back(runtime::spawn(loop_.executor(), relay.pump()));
    }

    TestLoop& loop_;
    std::shared_ptr<testing::FramedTCPCarrier> hostTCP_, controllerTCP_;
    std::unique_ptr<testing::MemoryRelayDirection> toController_, toHost_;
    std::vector<Task<void>> tasks_;
};

struct Digests {
    crypto::Digest sent;
    crypto::Digest received;
};

/// Writes `total` bytes of varied content from host to controller and hashes
/// both ends; `progress` sees the received count after every read.
Digests transfer(TestLoop& loop, StreamLink& link, std::uint64_t total,
                 std::function<void(std::uint64_t)> progress = [](std::uint64_t) {}) {
    // The extra `writeLength` bytes let a full chunk start at any of the first 2^20 positions
    // without running past the end.
    const Bytes pattern = randomBytes((1 << 20) + writeLength);
    auto writer = runtime::spawn(loop.executor(), [&]() -> asio::awaitable<crypto::Digest> {
        crypto::SHA256Hasher hasher;
        for (std::uint64_t offset = 0, index = 0; offset < total; offset += writeLength, ++index) {
            // Moves the start by 40503 for each write and wraps at 2^20: write 1 starts at 40503
            // and write 26 at 1053078 - 1048576 = 4502. The step is odd, so no start repeats
            // within 2^20 writes, and a lost or swapped chunk changes the hash.
            auto from = pattern.begin() + static_cast<std::ptrdiff_t>((index * 40503) % (1 << 20));
            // The last chunk is shortened when `total` is not a multiple of `writeLength`.
            Bytes chunk(from, from + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(writeLength, total - offset)));
            // Has to come before the write, which moves the chunk away.
            hasher.update(chunk);
            co_await link.host->write(std::move(chunk));
        }
        co_return hasher.finish();
    });
    auto reader = runtime::spawn(loop.executor(), [&]() -> asio::awaitable<crypto::Digest> {
        crypto::SHA256Hasher hasher;
        std::uint64_t received = 0;
        while (received < total) {
            Bytes chunk = co_await link.controller->read();
            // `ASSERT_TRUE` would not compile here, as it contains a plain `return`, which a
            // coroutine may not use.
            EXPECT_TRUE(!chunk.empty() && chunk.size() <= traversal_segment::maximumData);
            hasher.update(chunk);
            received += chunk.size();
            // Runs inside the reader's coroutine, so reading goes on only after it returns.
            progress(received);
        }
        // The loop also ends when more than `total` has arrived, so this catches bytes that were
        // delivered twice.
        EXPECT_EQ(received, total);
        co_return hasher.finish();
    });
    crypto::Digest sent = loop.wait(writer);
    // Both coroutines refer to locals of this function, so it may return only when the two have
    // ended.
    return {sent, loop.wait(reader)};
}

void expectWindowWithinBounds(const TraversalByteStream& stream) {
    auto metrics = stream.bufferMetrics();
    EXPECT_GE(metrics.sendWindowBytes, TraversalFlowControl::smallestLimit);
    EXPECT_LE(metrics.sendWindowBytes, TraversalFlowControl::largestLimit);
    EXPECT_LE(metrics.peakOutstandingBytes, TraversalFlowControl::largestLimit);
    EXPECT_LE(metrics.peakReceiveBytes, std::int64_t(TraversalByteStreamState::receiveWindow));
}

TEST(TraversalByteStreamTransfer, MovesBulkDataOverLoopbackTCP) {
    TestLoop loop(8);
    StreamLink link(loop);
    // Happens before the first write, which is why not a single byte may be counted for the relay.
    link.select(Carrier::tcp);
    auto digests = transfer(loop, link, bulkLength);
    EXPECT_EQ(digests.sent, digests.received);
    EXPECT_EQ(link.host->byteCounters().relayBytes, 0u);
    // The counter includes data that was sent again, so it may exceed the length of the transfer
    // but never fall below it.
    EXPECT_GE(link.host->byteCounters().directBytes, bulkLength);
    expectWindowWithinBounds(*link.host);
}

TEST(TraversalByteStreamTransfer, MovesBulkDataOverTheRelay) {
    TestLoop loop(8);
    // The relay is selected from the start, so no `select` is needed.
    StreamLink link(loop);
    auto digests = transfer(loop, link, bulkLength);
    EXPECT_EQ(digests.sent, digests.received);
    EXPECT_GE(link.host->byteCounters().relayBytes, bulkLength);
    EXPECT_EQ(link.host->byteCounters().directBytes, 0u);
    expectWindowWithinBounds(*link.host);
}

TEST(TraversalByteStreamTransfer, SurvivesSwitchingFromRelayToTCPAndBack) {
    TestLoop loop(8);
    StreamLink link(loop);
    // Also serves as the step counter: `progress` runs after every read, and without it each read
    // past a threshold would switch again. It is atomic because the loop writes it and the test
    // body reads it.
    std::atomic<int> switches = 0;
    auto digests = transfer(loop, link, bulkLength, [&](std::uint64_t received) {
        // The switches come at 44739242 and 89478485 received bytes, so about a third of the data
        // falls to each phase and the writer is still busy at both.
        if (switches == 0 && received >= bulkLength / 3) {
            link.select(Carrier::tcp);
            switches = 1;
        } else if (switches == 1 && received >= 2 * bulkLength / 3) {
            link.select(Carrier::relay);
            switches = 2;
        }
    });
    EXPECT_EQ(switches, 2);
    EXPECT_EQ(digests.sent, digests.received);
    auto counters = link.host->byteCounters();
    EXPECT_GT(counters.relayBytes, 0u);
    EXPECT_GT(counters.directBytes, 0u);
    // Each switch resends at most one window.
    EXPECT_LE(counters.relayBytes + counters.directBytes, bulkLength + 2 * std::uint64_t(TraversalFlowControl::largestLimit));
    expectWindowWithinBounds(*link.host);
}

}  // namespace
}  // namespace vantely
