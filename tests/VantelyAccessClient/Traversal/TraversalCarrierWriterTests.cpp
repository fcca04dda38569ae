// The carrier writer: frames gathered in the order accepted and written a
// batch at a time, producers done at once within the buffer and waiting past
// it until the writer takes their batch, a bounded count of waiting
// producers, every waiting producer failed at close, and a failed write
// closing it.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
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

/// A connection that records every write; while `held`, writes wait until
/// it is released; `failing` makes writes fail.
class RecordingConnection {
public:
    TraversalCarrierWriter::Write write() {
        return [this](Bytes bytes) -> runtime::asio::awaitable<void> {
            runtime::Completion<> gate;
            {
                std::lock_guard lock(mutex_);
                if (failing) throw GatewayFailure(GatewayError::closed);
                writes_.push_back(std::move(bytes));
                if (!held) co_return;
                gate_ = gate;
            }
            co_await gate.wait();
        };
    }
    std::vector<Bytes> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    /// Lets the held write and every later one through.
    void release() { releaseHeld(false); }
    /// Lets the held write through and holds the next one.
    void releaseOne() { releaseHeld(true); }

    bool held = false;
    bool failing = false;

private:
    void releaseHeld(bool holdNext) {
        std::optional<runtime::Completion<>> gate;
        {
            std::lock_guard lock(mutex_);
            held = holdNext;
            gate = std::exchange(gate_, std::nullopt);
        }
        if (gate) gate->resume();
    }

    mutable std::mutex mutex_;
    std::vector<Bytes> writes_;
    std::optional<runtime::Completion<>> gate_;
};

/// The peer TLS failure `done` ended with; nothing for success.
std::optional<PeerTLSError> outcome(TestLoop& loop, const Done& done) {
    return testing::failureCaseOf<PeerTLSError>([&] { loop.run([done] { return done.wait(); }); });
}

Bytes frameOf(std::size_t length, std::uint8_t fill) { return Bytes(length, fill); }

/// Fills the writer's batch to its limit with frames of `frame`, done at once.
void fillBatch(TestLoop& loop, TraversalCarrierWriter& writer, const Bytes& frame) {
    for (std::size_t i = 0; i < TraversalCarrierWriter::bufferLimit / frame.size(); ++i) {
        Done done;
        writer.enqueue(frame, done);
        EXPECT_EQ(outcome(loop, done), std::nullopt);
    }
}

/// A writer running over a held connection, its first frame's write under way.
class HeldCarrierWriter : public ::testing::Test {
protected:
    void startWith(const Bytes& firstFrame) {
        connection.held = true;
        running = runtime::spawn(loop.executor(), writer.run(connection.write()));
        writer.enqueue(firstFrame, first);
        waitUntil([&] { return connection.writes().size() == 1; }, "the first frame being written");
    }

    TestLoop loop;
    TraversalCarrierWriter writer;
    RecordingConnection connection;
    Done first;
    runtime::Task<> running;
};

TEST_F(HeldCarrierWriter, WritesWhatGatheredWhileAWriteWasUnderWayAsOneBatchInOrder) {
    startWith(frameOf(10, 0));
    EXPECT_EQ(outcome(loop, first), std::nullopt);
    std::vector<Done> gathered(3);
    Bytes expected;
    for (std::size_t i = 0; i < gathered.size(); ++i) {
        Bytes frame = randomBytes(TraversalCarrierWriter::maximumFrameLength - i);
        writer.enqueue(frame, gathered[i]);
        append(expected, frame);
    }
    for (const auto& done : gathered) EXPECT_EQ(outcome(loop, done), std::nullopt);

    connection.release();
    waitUntil([&] { return connection.writes().size() == 2; }, "the gathered frames written");
    EXPECT_EQ(connection.writes(), (std::vector<Bytes>{frameOf(10, 0), expected}));
    writer.close();
    loop.wait(running);
    Done afterClose;
    writer.enqueue(frameOf(38, 1), afterClose);
    EXPECT_EQ(outcome(loop, afterClose), PeerTLSError::closed);
}

TEST_F(HeldCarrierWriter, ProducersPastTheBufferWaitUntilTheirBatchIsTakenAndAFifthIsRefused) {
    startWith(frameOf(10, 0));
    const Bytes frame = frameOf(TraversalCarrierWriter::maximumFrameLength, 7);
    fillBatch(loop, writer, frame);
    std::vector<Done> waiting(TraversalCarrierWriter::queueLimit);
    for (auto& done : waiting) writer.enqueue(frame, done);
    Done refused;
    writer.enqueue(frame, refused);
    EXPECT_EQ(outcome(loop, refused), PeerTLSError::closed);
    for (const auto& done : waiting) EXPECT_FALSE(done.isCompleted());

    // Their batch's write is held in turn: taken is enough, so they build the next batch meanwhile.
    connection.releaseOne();
    for (const auto& done : waiting) EXPECT_EQ(outcome(loop, done), std::nullopt);
    waitUntil([&] { return connection.writes().size() == 2; }, "the full batch being written");
    std::size_t fitting = TraversalCarrierWriter::bufferLimit / frame.size();
    EXPECT_EQ(connection.writes()[1].size(), (fitting + waiting.size()) * frame.size());
    connection.release();
    writer.close();
    loop.wait(running);
}

TEST(TraversalCarrierWriter, RefusesAFrameLongerThanTheLargestPacketAndItsLength) {
    TestLoop loop;
    TraversalCarrierWriter writer;
    Done done;
    writer.enqueue(frameOf(TraversalCarrierWriter::maximumFrameLength + 1, 0), done);
    EXPECT_EQ(outcome(loop, done), PeerTLSError::closed);
}

TEST_F(HeldCarrierWriter, CloseFailsEveryProducerWhoseBatchWasNotTaken) {
    const Bytes frame = frameOf(TraversalCarrierWriter::maximumFrameLength, 7);
    startWith(frame);
    fillBatch(loop, writer, frame);
    Done taken;
    writer.enqueue(frame, taken);
    connection.releaseOne();
    waitUntil([&] { return connection.writes().size() == 2; }, "the batch being written");
    EXPECT_EQ(outcome(loop, taken), std::nullopt);
    fillBatch(loop, writer, frame);
    Done waiting;
    writer.enqueue(frame, waiting);

    writer.close();
    EXPECT_EQ(outcome(loop, waiting), PeerTLSError::closed);
    running.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, running));
    EXPECT_EQ(connection.writes().size(), 2u);
}

TEST(TraversalCarrierWriter, AFailedWriteClosesTheWriterAndEndsTheLoopWithItsError) {
    TestLoop loop;
    TraversalCarrierWriter writer;
    RecordingConnection connection;
    connection.failing = true;
    auto running = runtime::spawn(loop.executor(), writer.run(connection.write()));
    Done first;
    writer.enqueue(frameOf(38, 1), first);
    EXPECT_THROW(loop.wait(running), GatewayFailure);
    Done later;
    writer.enqueue(frameOf(38, 3), later);
    EXPECT_EQ(outcome(loop, later), PeerTLSError::closed);
}

}  // namespace
}  // namespace vantely
