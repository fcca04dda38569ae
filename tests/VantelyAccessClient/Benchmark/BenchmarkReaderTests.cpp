// The frame reader over loopback TCP and over peer TLS: lengths at and beyond
// their bounds, message frames, unknown types and what each leaves consumed
// (a marker frame follows every case and must come out next), a stream that
// ends mid-frame; and, over a scripted stream, a second concurrent read and a
// reply longer than asked.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "tests/VantelyAccessClient/Benchmark/BenchmarkScriptedStream.hpp"
#include "tests/VantelyAccessClient/Benchmark/BenchmarkWireTransports.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely::testing {
namespace {

using M = BenchmarkMessage;

/// The frame that follows every case: one payload byte.
const Bytes benchmarkReaderMarker = benchmarkWireFrame(1, Bytes{0x7e});

// Each row sets exactly one of `failure` and `frame`. The test compares both, so a refusal must
// also yield no frame and a frame must come without a failure.
struct BenchmarkReaderCase {
    const char* name;
    Bytes wire;
    std::optional<NetworkBenchmarkError> failure;
    std::optional<BenchmarkFrame> frame;
};

// The length field of a frame counts the type byte as well as the payload, hence the one extra
// byte: a payload of 60000 gives a body of 60001. The length itself is passed separately by the
// table, which lets a row announce more than it sends.
Bytes benchmarkReaderBody(std::uint8_t type, std::size_t payloadLength, std::uint8_t fill = 0x5a) {
    Bytes body(payloadLength + 1, fill);
    body[0] = type;
    return body;
}

// A row whose length and type are right, so the JSON alone decides: with a `message` the row
// expects that message, without one it expects a protocol violation.
BenchmarkReaderCase benchmarkReaderMessage(const char* name, const std::string& json,
                                           std::optional<BenchmarkMessage> message) {
    if (message) return {name, benchmarkWireFrame(0, viewOf(json)), std::nullopt, BenchmarkFrame{*message}};
    return {name, benchmarkWireFrame(0, viewOf(json)), NetworkBenchmarkError::protocolViolation, std::nullopt};
}

// Accepted lengths run from 2 (type and one payload byte) to 60001. A message has a tighter bound,
// so 8193 passes for type 1 and fails with limit for type 0. LengthOne sends just 00 00 00 01, so
// the reader must refuse after those four bytes; reading a type byte would eat into the marker.
// MessageOfLength8193 and UnknownType do send their bodies, which must be consumed before the
// refusal or the marker would not come next.
const std::vector<BenchmarkReaderCase> benchmarkReaderCases = {
    {"LengthOne", benchmarkWireFrameOfLength(1, Bytes{}), NetworkBenchmarkError::protocolViolation, std::nullopt},
    {"LengthTwo", benchmarkWireFrameOfLength(2, Bytes{1, 0x5a}), std::nullopt, BenchmarkFrame{Bytes{0x5a}}},
    {"LengthSixtyThousandOne", benchmarkWireFrameOfLength(60001, benchmarkReaderBody(1, 60000)), std::nullopt,
     BenchmarkFrame{Bytes(60000, 0x5a)}},
    // Only the length goes out: the reader must not wait for a body.
    {"LengthSixtyThousandTwo", benchmarkWireFrameOfLength(60002, Bytes{}), NetworkBenchmarkError::protocolViolation,
     std::nullopt},
    {"MessageOfLength8193", benchmarkWireFrameOfLength(8193, benchmarkReaderBody(0, 8192, '{')),
     NetworkBenchmarkError::limit, std::nullopt},
    {"BytesOfLength8193", benchmarkWireFrameOfLength(8193, benchmarkReaderBody(1, 8192)), std::nullopt,
     BenchmarkFrame{Bytes(8192, 0x5a)}},
    {"UnknownType", benchmarkWireFrameOfLength(3, Bytes{7, 1, 2}), NetworkBenchmarkError::protocolViolation,
     std::nullopt},
    {"TypeZeroWithoutJSON", benchmarkWireFrameOfLength(2, Bytes{0, 'x'}), NetworkBenchmarkError::protocolViolation,
     std::nullopt},
    benchmarkReaderMessage("Pong", R"({"pong":{"_0":7}})", M{M::Pong{7}}),
    benchmarkReaderMessage("NegativePing", R"({"ping":{"_0":-1}})", std::nullopt),
    benchmarkReaderMessage("HelloWithoutOptions", R"({"hello":{"_0":"udp4"}})", std::nullopt),
    benchmarkReaderMessage("TwoMembers", R"({"upload":{},"download":{}})", std::nullopt),
};

using BenchmarkReaderFrames = BenchmarkWireOver<BenchmarkReaderCase>;

TEST_P(BenchmarkReaderFrames, ReadOrRefuseOneFrameAndConsumeWhatTheyShould) {
    const auto& readerCase = testCase();
    BenchmarkReader reader(far, loop.executor());
    Bytes wire = readerCase.wire;
    append(wire, benchmarkReaderMarker);
    // The send runs as its own task and is awaited only after both reads. The longest case puts
    // more than 60000 bytes on the stream, and waiting here could stall if the transport held them
    // back until `far` was read.
    auto sending = sendRaw(std::move(wire));

    std::optional<BenchmarkFrame> frame;
    // When `next()` throws, the assignment never happens and `frame` stays empty, which is what
    // the refusal rows expect.
    auto failure = failureCaseOf<NetworkBenchmarkError>([&] { frame = loop.run(reader.next()); });
    EXPECT_EQ(failure, readerCase.failure);
    EXPECT_EQ(frame, readerCase.frame);
    // The same reader is used again, so this also shows that a refused frame leaves it able to
    // read: a reading flag left set would refuse this call.
    EXPECT_EQ(loop.run(reader.next()), BenchmarkFrame{Bytes{0x7e}}) << "the marker comes next";
    loop.wait(sending);
}

// Each of the twelve rows runs on both roads, under names such as LoopbackTCP_LengthOne. Row names
// become part of the test name, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Roads, BenchmarkReaderFrames,
                         ::testing::Combine(benchmarkTransports, ::testing::ValuesIn(benchmarkReaderCases)),
                         benchmarkWireCaseName<BenchmarkReaderFrames::ParamType>);

// There is no expected result here, because wherever the stream ends within a frame the outcome is
// the same failure.
struct BenchmarkReaderEnding {
    const char* name;
    /// What goes out before the stream ends.
    Bytes wire;
};

using BenchmarkReaderEndings = BenchmarkWireOver<BenchmarkReaderEnding>;

// What a reader does after such a failure, given more bytes, is the scripted
// test's below: an ended stream has none to give.
TEST_P(BenchmarkReaderEndings, FailAsUnavailableWithReadingClear) {
    BenchmarkReader reader(far, loop.executor());
    // The bytes must be out before `near` closes, or the stream could end earlier than the row
    // means. Waiting before any read is possible because a row sends seven bytes at most.
    loop.wait(sendRaw(testCase().wire));
    near.close();
    EXPECT_EQ(failureCaseOf<NetworkBenchmarkError>([&] { loop.run(reader.next()); }),
              NetworkBenchmarkError::unavailable);
    // A flag left set by the failure would make later reads look like concurrent ones and have
    // them refused.
    EXPECT_FALSE(loop.run(reader.isReading()));
}

// The first row stops after two of the four length bytes. The second announces a body of 16 but
// delivers the type byte and two payload bytes, so 13 are missing.
INSTANTIATE_TEST_SUITE_P(Roads, BenchmarkReaderEndings,
                         ::testing::Combine(benchmarkTransports,
                                            ::testing::Values(BenchmarkReaderEnding{"InTheLength", Bytes{0, 0}},
                                                              BenchmarkReaderEnding{
                                                                  "InTheBody",
                                                                  benchmarkWireFrameOfLength(16, Bytes{1, 2, 3})})),
                         benchmarkWireCaseName<BenchmarkReaderEndings::ParamType>);

// `reader` is built from `script` and `loop`, so it must stay declared after them. The stream's
// functions also point back into `script`, which therefore has to outlive the reader.
class BenchmarkReaderScripted : public ::testing::Test {
protected:
    BenchmarkScriptedStream script;
    TestLoop loop;
    BenchmarkReader reader{script.stream(), loop.executor()};
};

TEST_F(BenchmarkReaderScripted, ASecondReadIsRefusedAndTheFirstGoesOn) {
    auto first = runtime::spawn(loop.executor(), [this] { return reader.next(); });
    // A waiting receive proves that the first read has begun. Without this wait the second call
    // could get in first and be the one that is served.
    waitUntil([&] { return script.waitingReceiveCount() == 1; }, "the first read waits");
    EXPECT_EQ(failureCaseOf<NetworkBenchmarkError>([&] { loop.run(reader.next()); }),
              NetworkBenchmarkError::protocolViolation);
    // The refused call must not clear the flag, which belongs to the read still in progress.
    EXPECT_TRUE(loop.run(reader.isReading()));
    script.supply(Bytes{0, 0, 0, 3});
    script.supply(Bytes{1});
    script.supply(Bytes{0xab, 0xcd});
    EXPECT_EQ(loop.wait(first), (BenchmarkFrame{Bytes{0xab, 0xcd}}));
    EXPECT_FALSE(loop.run(reader.isReading()));
    // The reader asks for 4 length bytes, then 1 type byte, then the 2 payload bytes left of
    // length 3. The refused second read adds no entry, so it never reached the stream.
    EXPECT_EQ(script.askedLengths(), (std::vector<std::size_t>{4, 1, 2})) << "never more than the frame needs";
}

// Five bytes answer a request for four. The failure is a `GatewayError` and not a benchmark one,
// because the stream broke its contract and not the peer's framing.
TEST_F(BenchmarkReaderScripted, AReplyLongerThanAskedIsTheStreamsViolation) {
    script.supply(Bytes{0, 0, 0, 3, 1});
    EXPECT_EQ(failureCaseOf<GatewayError>([&] { loop.run(reader.next()); }), GatewayError::adapterViolation);
    EXPECT_FALSE(loop.run(reader.isReading()));
}

TEST_F(BenchmarkReaderScripted, GathersAFrameFromPiecesAndKeepsWhatAFailedFrameLeft) {
    // Two bytes of a length, then the end: the next read starts from those two.
    script.supply(Bytes{0, 0});
    // An empty reply ends just the receive it answers. The script goes on serving later replies,
    // which a real ended stream could not do.
    script.supply(std::nullopt);
    EXPECT_EQ(failureCaseOf<NetworkBenchmarkError>([&] { loop.run(reader.next()); }),
              NetworkBenchmarkError::unavailable);
    script.supply(Bytes{0});
    script.supply(Bytes{2});
    script.supply(Bytes{1});
    script.supply(Bytes{0x11});
    EXPECT_EQ(loop.run(reader.next()), BenchmarkFrame{Bytes{0x11}});
    // The first read asks for 4, gets 2, asks for the other 2 and meets the end. The second read
    // still holds 0 0, so it asks for 2, gets one byte, asks for 1 and has length 2; then come 1
    // for the type and 1 for the payload. Dropping the two held bytes would show as another 4
    // here.
    EXPECT_EQ(script.askedLengths(), (std::vector<std::size_t>{4, 2, 2, 1, 1, 1}));
}

}  // namespace
}  // namespace vantely::testing
