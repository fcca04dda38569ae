// The carrier writer: whole frames in the order accepted, a bounded queue,
// every waiting producer failed at close, and a failed write closing it.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierWriter.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using Done = TraversalCarrierWriter::Done;

/// A connection that records every chunk; while `held`, sends wait until it
/// is released (or their task is cancelled); `failing` makes sends fail.
class RecordingConnection {
public:
    GatewayByteStream stream() {
        GatewayByteStream stream;
        stream.send = [this](Bytes bytes, GatewayWritePermit) -> runtime::asio::awaitable<void> {
            runtime::Completion<> gate;
            {
                std::lock_guard lock(mutex_);
                if (failing) throw GatewayFailure(GatewayError::closed);
                chunks_.push_back(std::move(bytes));
                if (!held) co_return;
                gate_ = gate;
            }
            co_await gate.wait();
        };
        stream.close = [] {};
        return stream;
    }
    std::vector<Bytes> chunks() const {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    /// Lets the held send and every later one through.
    void release() {
        std::optional<runtime::Completion<>> gate;
        {
            std::lock_guard lock(mutex_);
            held = false;
            gate = std::exchange(gate_, std::nullopt);
        }
        if (gate) gate->resume();
    }

    bool held = false;
    bool failing = false;

private:
    mutable std::mutex mutex_;
    std::vector<Bytes> chunks_;
    std::optional<runtime::Completion<>> gate_;
};

/// The peer TLS failure `done` ended with; nothing for success.
std::optional<PeerTLSError> outcome(TestLoop& loop, const Done& done) {
    return testing::failureCaseOf<PeerTLSError>([&] { loop.run([done] { return done.wait(); }); });
}

Bytes frameOf(std::size_t length, std::uint8_t fill) { return Bytes(length, fill); }

TEST(TraversalCarrierWriter, WritesQueuedFramesInOrderAndRefusesAFifthWaitingBesidesTheOneBeingWritten) {
    TestLoop loop;
    TraversalCarrierWriter writer;
    RecordingConnection connection;
    connection.held = true;
    auto running = runtime::spawn(loop.executor(), writer.run(connection.stream()));
    std::vector<Done> accepted(1 + TraversalCarrierWriter::queueLimit);
    writer.enqueue(frameOf(10, 0), accepted[0]);
    waitUntil([&] { return connection.chunks().size() == 1; }, "the first frame being written");
    for (std::size_t i = 1; i < accepted.size(); ++i) writer.enqueue(frameOf(10 + i, std::uint8_t(i)), accepted[i]);
    Done refused;
    writer.enqueue(frameOf(38, 0xee), refused);
    EXPECT_EQ(outcome(loop, refused), PeerTLSError::closed);

    connection.release();
    for (const auto& done : accepted) EXPECT_EQ(outcome(loop, done), std::nullopt);
    std::vector<Bytes> expected;
    for (std::size_t i = 0; i < accepted.size(); ++i) expected.push_back(frameOf(10 + i, std::uint8_t(i)));
    EXPECT_EQ(connection.chunks(), expected);

    writer.close();
    loop.wait(running);
    Done afterClose;
    writer.enqueue(frameOf(38, 1), afterClose);
    EXPECT_EQ(outcome(loop, afterClose), PeerTLSError::closed);
}

TEST(TraversalCarrierWriter, WritesEveryFrameWholeInChunksOfAtMost65536Bytes) {
    struct Case {
        std::size_t frameLength;
        std::size_t chunks;
    };
    for (Case c : {Case{1, 1}, Case{65536, 1}, Case{65537, 2}, Case{65540, 2}}) {
        SCOPED_TRACE(c.frameLength);
        TestLoop loop;
        TraversalCarrierWriter writer;
        RecordingConnection connection;
        auto running = runtime::spawn(loop.executor(), writer.run(connection.stream()));
        Bytes frame = randomBytes(c.frameLength);
        Done first, second;
        writer.enqueue(frame, first);
        writer.enqueue(frameOf(38, 0x13), second);
        EXPECT_EQ(outcome(loop, first), std::nullopt);
        EXPECT_EQ(outcome(loop, second), std::nullopt);

        auto chunks = connection.chunks();
        ASSERT_EQ(chunks.size(), c.chunks + 1);
        Bytes joined;
        for (std::size_t i = 0; i < c.chunks; ++i) {
            EXPECT_LE(chunks[i].size(), GatewayByteStream::maximumChunkLength);
            joined.insert(joined.end(), chunks[i].begin(), chunks[i].end());
        }
        EXPECT_EQ(joined, frame);
        EXPECT_EQ(chunks.back(), frameOf(38, 0x13));
        writer.close();
        loop.wait(running);
    }
}

TEST(TraversalCarrierWriter, RefusesAFrameLongerThanTheLargestPacketAndItsLength) {
    TestLoop loop;
    TraversalCarrierWriter writer;
    Done done;
    writer.enqueue(frameOf(TraversalCarrierWriter::maximumFrameLength + 1, 0), done);
    EXPECT_EQ(outcome(loop, done), PeerTLSError::closed);
}

TEST(TraversalCarrierWriter, CloseFailsTheFrameBeingWrittenAndEveryQueuedOne) {
    TestLoop loop;
    TraversalCarrierWriter writer;
    RecordingConnection connection;
    connection.held = true;
    auto running = runtime::spawn(loop.executor(), writer.run(connection.stream()));
    std::vector<Done> waiting(3);
    for (auto& done : waiting) writer.enqueue(frameOf(38, 7), done);
    waitUntil([&] { return connection.chunks().size() == 1; }, "the first frame being written");

    writer.close();
    for (const auto& done : waiting) EXPECT_EQ(outcome(loop, done), PeerTLSError::closed);
    running.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, running));
    EXPECT_EQ(connection.chunks().size(), 1u);
}

TEST(TraversalCarrierWriter, AFailedWriteClosesTheWriterAndEndsTheLoopWithItsError) {
    TestLoop loop;
    TraversalCarrierWriter writer;
    RecordingConnection connection;
    connection.failing = true;
    auto running = runtime::spawn(loop.executor(), writer.run(connection.stream()));
    Done failed, queued;
    writer.enqueue(frameOf(38, 1), failed);
    writer.enqueue(frameOf(38, 2), queued);
    EXPECT_EQ(outcome(loop, failed), PeerTLSError::closed);
    EXPECT_EQ(outcome(loop, queued), PeerTLSError::closed);
    EXPECT_THROW(loop.wait(running), GatewayFailure);
    Done later;
    writer.enqueue(frameOf(38, 3), later);
    EXPECT_EQ(outcome(loop, later), PeerTLSError::closed);
}

}  // namespace
}  // namespace vantely
