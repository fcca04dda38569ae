// The writer over a scripted stream: concurrent writers take their turns in
// arrival order with at most two waiting, a failed send passes the turn on,
// and a payload stream's probes follow its frames only once 100 ms have
// passed on an injected clock.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "tests/VantelyAccessClient/Benchmark/BenchmarkScriptedStream.hpp"
#include "tests/VantelyAccessClient/Benchmark/BenchmarkWireTransports.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using M = BenchmarkMessage;
using Type = BenchmarkFrame::Type;

// The writer is built from `script` and `loop`, so those two must be declared before it and
// outlive it.
class BenchmarkWriterScripted : public ::testing::Test {
protected:
    // `mark` is the frame's single payload byte and tells the writers apart in `sent()`. It is
    // captured by value because the task outlives this call.
    runtime::Task<void> spawnWrite(std::uint8_t mark) {
        return runtime::spawn(loop.executor(), [this, mark] { return writer.write(Type::bytes, Bytes{mark}); });
    }
    // Counts writers queued for a turn, not the one whose frame is being sent.
    std::size_t waiting() { return loop.run(writer.waitingWriters()); }

    BenchmarkScriptedStream script;
    TestLoop loop;
    BenchmarkWriter writer{script.stream(), loop.executor()};
};

TEST_F(BenchmarkWriterScripted, HoldsOneWritingAndTwoWaitingAndServesThemInArrivalOrder) {
    script.holdSends();
    auto first = spawnWrite(1);
    // The waits between the spawns fix the arrival order. Each writer is known to be sending or
    // queued before the next one starts.
    waitUntil([&] { return script.heldSendCount() == 1; }, "the first frame is being sent");
    auto second = spawnWrite(2);
    waitUntil([&] { return waiting() == 1; }, "the second writer waits");
    auto third = spawnWrite(3);
    waitUntil([&] { return waiting() == 2; }, "the third writer waits");

    // With one sending and two queued, a fourth must fail at once. The sends are still held here,
    // so a call that queued instead would never return.
    EXPECT_EQ(failureCaseOf<NetworkBenchmarkError>([&] { loop.run(writer.write(Type::bytes, Bytes{4})); }),
              NetworkBenchmarkError::limit);
    for (int released = 1; released <= 3; ++released) {
        // `releaseSend()` takes the front of the held sends and needs one to be there. It also
        // removes it, so a count of 1 on the next pass means the next writer's frame has reached
        // the stream.
        waitUntil([&] { return script.heldSendCount() == 1; }, "one frame is being sent");
        script.releaseSend();
    }
    loop.wait(first);
    loop.wait(second);
    loop.wait(third);
    // The refused fourth frame is missing as well, so it never touched the stream.
    EXPECT_EQ(script.sent(), (std::vector<Bytes>{benchmarkWireFrame(1, Bytes{1}), benchmarkWireFrame(1, Bytes{2}),
                                                 benchmarkWireFrame(1, Bytes{3})}));
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(BenchmarkWriterScripted, AFailedSendIsPassedOnAndTheTurnWithIt) {
    GatewayByteStream failing = script.stream();
    // The unreachable `co_return` makes this lambda a coroutine. Without it the exception would
    // leave the call itself instead of appearing when the send is awaited.
    failing.send = [](Bytes, GatewayWritePermit) -> runtime::asio::awaitable<void> {
        throw GatewayFailure(GatewayError::closed);
        co_return;
    };
    BenchmarkWriter failingWriter(failing, loop.executor());
    // The second attempt is the real check: had the first failure kept the turn, this write would
    // wait for ever instead of failing the same way.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(failureCaseOf<GatewayError>([&] { loop.run(failingWriter.write(Type::bytes, Bytes{1})); }),
                  GatewayError::closed);
    EXPECT_EQ(loop.run(failingWriter.waitingWriters()), 0u);
}

struct BenchmarkProbeCase {
    const char* name;
    /// Pings handed out (and left unanswered) before the stream.
    int pingsBefore;
    /// 'F' for a payload frame, 'P' for a probe, in stream order.
    std::string frames;
    // The values carried by the expected probes, in the order sent.
    std::vector<std::uint64_t> probes;
};

class BenchmarkPayloadProbes : public BenchmarkWriterScripted,
                               public ::testing::WithParamInterface<BenchmarkProbeCase> {};

TEST_P(BenchmarkPayloadProbes, FollowFramesOnlyAfterAHundredMilliseconds) {
    runtime::VirtualClock virtualClock;
    auto pings = std::make_shared<BenchmarkPings>(virtualClock.clock());
    // These pings take up room in the tracker and move its numbering on, so after 31 of them the
    // next probe carries 32.
    for (int i = 0; i < GetParam().pingsBefore; ++i) ASSERT_TRUE(pings->sent());
    // Each payload frame takes 50 ms to go out.
    script.onSend([&](const Bytes& frame) {
        // Byte 4 is the type, just after the four length bytes. Only payload frames move the
        // clock, so a probe takes no time.
        if (frame[4] == static_cast<std::uint8_t>(Type::bytes)) virtualClock.advance(50ms);
    });

    // 300000 bytes make five frames of 60000, sent over 250 ms of virtual time. The digest is the
    // same in each row, however many probes go between the frames.
    const std::string digest = loop.run(writer.writePayload(300000, pings));
    EXPECT_EQ(digest, "8dcb914e190bc59d0e2d14f9ac1780c4d7d441149436c76a5a8c5a558e673c38") << "probes left out";
    std::string kinds;
    std::vector<std::uint64_t> probes;
    for (const Bytes& frame : script.sent()) {
        if (frame[4] == static_cast<std::uint8_t>(Type::bytes)) {
            kinds += 'F';
            continue;
        }
        kinds += 'P';
        // The JSON starts after the 5 header bytes; 8191 is the longest message the writer sends.
        auto message = decodeBenchmarkMessage(textOf(ByteView(frame).subspan(5)), 8191);
        probes.push_back(std::get<M::Ping>(message.value).value);
    }
    EXPECT_EQ(kinds, GetParam().frames);
    EXPECT_EQ(probes, GetParam().probes);
}

// With an empty tracker the first probe follows the first frame, at 50 ms; the next are due 100 ms
// after the last one, at 150 and 250 ms, which gives FPFFPFFP. With 31 unanswered there is room
// for one probe, number 32, and none after it. With 32 the tracker is full, and the stream goes on
// without probes.
INSTANTIATE_TEST_SUITE_P(Trackers, BenchmarkPayloadProbes,
                         ::testing::Values(BenchmarkProbeCase{"Empty", 0, "FPFFPFFP", {1, 2, 3}},
                                           BenchmarkProbeCase{"OneRoomLeft", 31, "FPFFFF", {32}},
                                           BenchmarkProbeCase{"Full", 32, "FFFFF", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely::testing
