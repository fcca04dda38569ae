/*
 * Feeds hand-built streams to TraversalQUICStreamFrames in differently cut chunks and checks which
 * packets or failures come out. A stream is one opening 0x00 byte, then frames of a big-endian
 * 32-bit length and that many bytes, which reach the receiver without their length. quicFrameOf
 * and quicStreamOf build such streams, and quicFramePacketsOf runs one through a fresh reader. A
 * chunk may end anywhere, so the reader has to keep its place from one append to the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using testing::failureCaseOf;

/// A frame announcing `length` and carrying `length` bytes of `fill`.
Bytes quicFrameOf(std::uint32_t length, std::uint8_t fill) {
    // The announced bytes are really allocated, so a length such as 2^32 - 1 is written out by
    // hand in the tests instead.
    Bytes frame;
    appendBigEndian(frame, length);
    frame.insert(frame.end(), length, fill);
    return frame;
}

Bytes quicStreamOf(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// Feeds the chunks in order and collects the packets handed on.
std::vector<Bytes> quicFramePacketsOf(const std::vector<Bytes>& chunks) {
    // One reader takes all the chunks, because the opener comes once and a frame begun in one
    // chunk may end in a later one. Packets are copied out, so the result does not depend on how
    // long the reader keeps its buffer.
    TraversalQUICStreamFrames frames;
    std::vector<Bytes> packets;
    for (const Bytes& chunk : chunks)
        frames.append(chunk, [&](ByteView packet) { packets.emplace_back(packet.begin(), packet.end()); });
    return packets;
}

TEST(TraversalQUICStreamFrames, RefusesWhatBreaksTheCarriage) {
    struct Case {
        const char* name;
        Bytes stream;
        PairingError error;
    };
    // A wrong opener gives invalidProof, a length outside 38 to 65536 gives capacity. The two
    // streams written out in bytes end right after the length (00 01 00 01 is 65537), so a reader
    // that waited for the packet before judging its length would report nothing.
    const Case cases[] = {
        {"first byte 0x01", quicStreamOf({{0x01}, quicFrameOf(38, 1)}), PairingError::invalidProof},
        {"first byte 0x05 alone", {0x05}, PairingError::invalidProof},
        {"length 37", quicStreamOf({{0x00}, quicFrameOf(37, 1)}), PairingError::capacity},
        {"length 0", quicStreamOf({{0x00}, quicFrameOf(0, 1)}), PairingError::capacity},
        {"length 65537, refused before its bytes", {0x00, 0x00, 0x01, 0x00, 0x01}, PairingError::capacity},
        {"length 2^32 - 1", {0x00, 0xff, 0xff, 0xff, 0xff}, PairingError::capacity},
        {"a bad length after a good frame", quicStreamOf({{0x00}, quicFrameOf(38, 1), quicFrameOf(37, 2)}),
         PairingError::capacity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureCaseOf<PairingError>([&] { quicFramePacketsOf({c.stream}); }), c.error);
        // Byte by byte, every check meets a frame that an earlier chunk began.
        std::vector<Bytes> bytes;
        for (std::uint8_t byte : c.stream) bytes.push_back({byte});
        EXPECT_EQ(failureCaseOf<PairingError>([&] { quicFramePacketsOf(bytes); }), c.error);
    }
}

TEST(TraversalQUICStreamFrames, HandsOnEveryWholeFrameInOrderWhereverTheChunksEnd) {
    // The shortest and the longest length allowed and one between, each with its own fill byte, so
    // that bytes slipping from one frame into another would show.
    Bytes first = quicFrameOf(38, 0xa1);
    Bytes second = quicFrameOf(65536, 0xb2);
    Bytes third = quicFrameOf(500, 0xc3);
    Bytes stream = quicStreamOf({{0x00}, first, second, third});
    const std::vector<Bytes> expected{Bytes(38, 0xa1), Bytes(65536, 0xb2), Bytes(500, 0xc3)};

    struct Case {
        const char* name;
        std::vector<std::size_t> cuts;
    };
    // Counting the opener and the 4-byte lengths, the first frame ends at 1 + 42 = 43 and the
    // second at 43 + 65540 = 65583.
    const std::size_t afterFirst = 1 + first.size();
    const std::size_t afterSecond = afterFirst + second.size();
    // Cuts are offsets into the whole stream and must rise. A cut at afterFirst + 1 leaves one of
    // the second frame's four length bytes in the earlier chunk; one at afterSecond + 3 leaves
    // three of the third's.
    const Case cases[] = {
        {"all in one chunk", {}},
        {"the opener alone, then the rest", {1}},
        {"two frames in one chunk", {afterSecond}},
        {"the largest frame split across three chunks", {afterFirst + 2, afterFirst + 30000}},
        {"every length split", {afterFirst + 1, afterSecond + 3}},
        {"byte by byte through the first frame", {1, 2, 3, 4, 5, 6, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> chunks;
        std::size_t begin = 0;
        for (std::size_t cut : c.cuts) {
            chunks.emplace_back(stream.begin() + std::ptrdiff_t(begin), stream.begin() + std::ptrdiff_t(cut));
            begin = cut;
        }
        // What follows the last cut, or the whole stream when there is none.
        chunks.emplace_back(stream.begin() + std::ptrdiff_t(begin), stream.end());
        EXPECT_EQ(quicFramePacketsOf(chunks), expected);
    }
}

TEST(TraversalQUICStreamFrames, HandsOnAFrameOnlyOnceItIsComplete) {
    Bytes frame = quicFrameOf(38, 0x11);
    TraversalQUICStreamFrames frames;
    std::vector<Bytes> packets;
    auto collect = [&](ByteView packet) { packets.emplace_back(packet.begin(), packet.end()); };
    frames.append(Bytes{0x00}, collect);
    // 41 of the frame's 42 bytes: the length and 37 of the 38 packet bytes.
    frames.append(ByteView(frame).first(41), collect);
    EXPECT_TRUE(packets.empty());
    frames.append(ByteView(frame).subspan(41), collect);
    EXPECT_EQ(packets, std::vector<Bytes>{Bytes(38, 0x11)});
}

TEST(TraversalQUICStreamFrames, PassesOnTheFailureOfItsReceiver) {
    TraversalQUICStreamFrames frames;
    // The opener and the length 40 are both acceptable, so the failure can come only from the
    // receiver, and append has to let it through with its error intact.
    auto refuse = [](ByteView) { throw PairingFailure(PairingError::invalidProof); };
    EXPECT_EQ(failureCaseOf<PairingError>([&] { frames.append(quicStreamOf({{0x00}, quicFrameOf(40, 1)}), refuse); }),
              PairingError::invalidProof);
}

}  // namespace
}  // namespace vantely
