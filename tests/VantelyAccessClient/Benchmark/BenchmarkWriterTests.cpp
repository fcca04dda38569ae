// The frame writer over loopback TCP and over peer TLS: the bytes a payload
// frame puts on the stream, payload and message sizes it refuses without
// writing, and payload streams of several counts with their digests (the
// digests are python3's hashlib.sha256 of the expected payload bytes). A
// marker frame follows every case and must come out right after it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Crypto/Hashing.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkPayloadPattern.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "tests/VantelyAccessClient/Benchmark/BenchmarkWireTransports.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely::testing {
namespace {

using M = BenchmarkMessage;
using Type = BenchmarkFrame::Type;

// Six bytes, 00 00 00 02 01 7e, built by the tests' own encoder so that the writer's output is
// compared with something it did not produce.
const Bytes benchmarkWriterMarker = benchmarkWireFrame(1, Bytes{0x7e});

/// A ready message whose JSON is exactly `length` bytes.
BenchmarkMessage benchmarkMessageOfLength(std::size_t length) {
    // The JSON is measured with the default snapshot, then `system` is filled with the bytes still
    // wanting. A 'v' needs no escaping, so each one adds exactly one byte. `length` must not be
    // below the bare size, since the subtraction is unsigned.
    NetworkBenchmarkSnapshot snapshot;
    const std::size_t bare = encodeBenchmarkMessage(M{M::Ready{snapshot}}).size();
    snapshot.system = std::string(length - bare, 'v');
    BenchmarkMessage message{M::Ready{snapshot}};
    EXPECT_EQ(encodeBenchmarkMessage(message).size(), length);
    return message;
}

// Each row sets exactly one of `payload` and `message`, and that choice decides whether the test
// calls `write` or `send`.
struct BenchmarkWriteCase {
    const char* name;
    /// The frame written, or the message sent when there is no payload.
    std::optional<Bytes> payload;
    std::optional<BenchmarkMessage> message;
    /// The bytes it puts on the stream; none when it fails with limit.
    std::optional<std::size_t> wireLength;
    // Hex of the first wire bytes, two digits a byte; left empty in the rows that write nothing.
    std::string wireBeginning;
};

// A frame adds 4 length bytes and 1 type byte, so 60000 payload bytes make 60005 on the wire and
// the length field reads 0000ea61, which is 60001. Likewise 8191 bytes of JSON give a length of
// 8192 (00002000), type 00 and the opening brace 7b. One byte more is refused in both cases, as is
// an empty payload.
const std::vector<BenchmarkWriteCase> benchmarkWriteCases = {
    {"SixtyThousandBytes", Bytes(benchmarkPayloadPattern().begin(), benchmarkPayloadPattern().end()), std::nullopt,
     60005, "0000ea6101001f3e5d7c"},
    {"SixtyThousandOneBytes", Bytes(60001, 1), std::nullopt, std::nullopt, ""},
    {"NoBytes", Bytes{}, std::nullopt, std::nullopt, ""},
    {"MessageOf8191", std::nullopt, benchmarkMessageOfLength(8191), 8196, "00002000007b"},
    {"MessageOf8192", std::nullopt, benchmarkMessageOfLength(8192), std::nullopt, ""},
};

using BenchmarkWrites = BenchmarkWireOver<BenchmarkWriteCase>;

TEST_P(BenchmarkWrites, PutOneWholeFrameOnTheStreamOrNothing) {
    const auto& writeCase = testCase();
    BenchmarkWriter writer(near, loop.executor());
    auto failure = failureCaseOf<NetworkBenchmarkError>([&] {
        if (writeCase.payload)
            loop.run(writer.write(Type::bytes, *writeCase.payload));
        else
            loop.run(writer.send(*writeCase.message));
    });
    // The marker goes through the same writer, so a refused write must also have given up its
    // turn, or this call would not finish.
    loop.run(writer.write(Type::bytes, Bytes{0x7e}));

    if (!writeCase.wireLength) {
        EXPECT_EQ(failure, NetworkBenchmarkError::limit);
        // The marker's bytes must be the very first to arrive; even a stray length field from the
        // refused frame would shift them.
        EXPECT_EQ(receiveRaw(benchmarkWriterMarker.size()), benchmarkWriterMarker) << "nothing written before";
        return;
    }
    EXPECT_EQ(failure, std::nullopt);
    const Bytes wire = receiveRaw(*writeCase.wireLength);
    EXPECT_EQ(hexEncode(ByteView(wire).first(writeCase.wireBeginning.size() / 2)), writeCase.wireBeginning);
    // Skips the 4 length bytes and the type byte.
    const Bytes body(wire.begin() + 5, wire.end());
    EXPECT_EQ(body, writeCase.payload ? *writeCase.payload : bytesOf(encodeBenchmarkMessage(*writeCase.message)));
    EXPECT_EQ(receiveRaw(benchmarkWriterMarker.size()), benchmarkWriterMarker) << "the frame ends where it says";
}

INSTANTIATE_TEST_SUITE_P(Roads, BenchmarkWrites,
                         ::testing::Combine(benchmarkTransports, ::testing::ValuesIn(benchmarkWriteCases)),
                         benchmarkWireCaseName<BenchmarkWrites::ParamType>);

// `frameSizes` and `frameBeginnings` run in parallel, one entry for each expected frame. The
// digest covers payload bytes alone, without lengths and types.
struct BenchmarkPayloadCase {
    const char* name;
    std::int64_t count;
    std::vector<std::size_t> frameSizes;
    /// The beginning of each frame's payload.
    std::vector<std::string> frameBeginnings;
    std::string digest;
};

// A count of zero or below sends no payload frame and gives the digest of no bytes. Otherwise
// frames hold 60000 bytes and the last takes the rest, so 60001 becomes 60000 and 1. Each
// beginning shows the frame's offset in the stream as eight big-endian bytes (ea60 is 60000, 1d4c0
// is 120000), followed by the pattern's ninth and tenth bytes, f8 17. A shorter frame cuts the
// offset off, which leaves 000000 for Three.
const std::vector<BenchmarkPayloadCase> benchmarkPayloadCases = {
    {"Zero", 0, {}, {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Negative", -1, {}, {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Three", 3, {3}, {"000000"}, "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c"},
    {"SixtyThousandOne",
     60001,
     {60000, 1},
     {"0000000000000000f817", "00"},
     "9d9ddf10ef7a147107357411cfa7ba6383415fda5106bfe259cc27de6778f31d"},
    {"ThreeFrames",
     180000,
     {60000, 60000, 60000},
     {"0000000000000000f817", "000000000000ea60f817", "000000000001d4c0f817"},
     "d52f5591cba4f1512d1756b4f863cc0e7422ccf83cf24cc3fb91771f273aa74d"},
};

using BenchmarkPayloads = BenchmarkWireOver<BenchmarkPayloadCase>;

TEST_P(BenchmarkPayloads, StreamTheirCountInFramesAndReturnTheirDigest) {
    const auto& payload = testCase();
    BenchmarkWriter writer(near, loop.executor());
    BenchmarkReader reader(far, loop.executor());
    // Writing runs as a task while the loop below reads, so the stream is drained as it fills. The
    // task refers to locals of this test and must be awaited before they go.
    auto streaming = runtime::spawn(loop.executor(), [&]() -> runtime::asio::awaitable<std::string> {
        auto writing = writer.writePayload(payload.count);
        std::string digest = co_await std::move(writing);
        // The finish message tells the reading loop where the payload ends. The rows without any
        // payload frame depend on it, since nothing else would arrive.
        auto finishing = writer.send(M{M::Finish{}});
        co_await std::move(finishing);
        co_return digest;
    });

    std::vector<Bytes> frames;
    for (;;) {
        BenchmarkFrame frame = loop.run(reader.next());
        if (std::holds_alternative<BenchmarkMessage>(frame.value)) {
            EXPECT_EQ(std::get<BenchmarkMessage>(frame.value), M{M::Finish{}});
            break;
        }
        frames.push_back(std::get<Bytes>(std::move(frame.value)));
    }
    const std::string digest = loop.wait(streaming);
    EXPECT_EQ(digest, payload.digest);
    // A fatal check, because the loop below indexes the expected lists by the number of frames
    // received.
    ASSERT_EQ(frames.size(), payload.frameSizes.size());
    Bytes all;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size(), payload.frameSizes[i]);
        EXPECT_EQ(hexEncode(ByteView(frames[i]).first(payload.frameBeginnings[i].size() / 2)),
                  payload.frameBeginnings[i]);
        append(all, frames[i]);
    }
    // Hashing what arrived ties the returned digest to the bytes on the wire; a writer that hashed
    // something other than it sent would pass the check above and fail here.
    EXPECT_EQ(hexEncode(crypto::sha256(all)), payload.digest);
}

INSTANTIATE_TEST_SUITE_P(Roads, BenchmarkPayloads,
                         ::testing::Combine(benchmarkTransports, ::testing::ValuesIn(benchmarkPayloadCases)),
                         benchmarkWireCaseName<BenchmarkPayloads::ParamType>);

}  // namespace
}  // namespace vantely::testing
