// Carrier frames and packets: the length bounds, what the reader does with
// each packet type, and the packets that end the carrier.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalStreamSegment.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierFrame.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierInbound.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"

namespace vantely {
namespace {

using Kind = TraversalCarrierInbound::Kind;

// Most significant byte first: 65536 gives 0, 1, 0, 0. Each cast keeps only the low eight bits of
// its shifted value.
Bytes headerFor(std::uint32_t length) {
    return {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
}

/// The packets the carrier's splitter hands on from `chunks`, or the
/// failure that ended it.
std::pair<std::vector<Bytes>, std::optional<PairingError>> split(const std::vector<Bytes>& chunks) {
    // One splitter takes all the chunks, so it can join a packet that is cut across several of
    // them.
    TraversalFrameSplitter frames = TraversalCarrierFrame::splitter();
    std::vector<Bytes> packets;
    // A failure ends the whole loop, so later chunks are not fed, but packets handed on before it
    // stay in the result.
    auto failure = testing::failureCaseOf<PairingError>([&] {
        for (const Bytes& chunk : chunks)
            frames.append(chunk, [&](ByteView packet) { packets.emplace_back(packet.begin(), packet.end()); });
    });
    return {packets, failure};
}

TEST(TraversalCarrierFrame, AcceptsPacketLengthsFrom22To65536) {
    struct Case {
        std::uint32_t length;
        bool accepted;
    };
    // Each bound is tried with its neighbour on the refused side, 21 beside 22 and 65537 beside
    // 65536, and the 32-bit field with its smallest and largest value. The length counts the
    // packet without its four header bytes.
    for (Case c : {Case{0, false}, Case{21, false}, Case{22, true}, Case{65536, true}, Case{65537, false},
                   Case{0xffffffff, false}}) {
        SCOPED_TRACE(c.length);
        // The length alone: an accepted one waits for its packet, a refused one fails before any of it.
        auto [packets, failure] = split({headerFor(c.length)});
        EXPECT_TRUE(packets.empty());
        EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional(PairingError::invalidProof));
    }
}

TEST(TraversalCarrierFrame, HandsOnEachPacketBehindItsLengthWhereverTheChunksEnd) {
    // Different lengths and fills, so packets that were merged, swapped or cut short would not
    // compare equal. Framed they take 44 and 26 bytes, 70 together.
    Bytes first(40, 0x42), second(22, 0x43);
    Bytes frames = TraversalCarrierFrame::framed(first);
    ASSERT_EQ(frames.size(), 44u);
    EXPECT_EQ(Bytes(frames.begin(), frames.begin() + 4), headerFor(40));
    append(frames, TraversalCarrierFrame::framed(second));

    // Half-open range: `to` is the first byte left out, so neighbouring pieces share a number
    // without sharing a byte.
    auto piece = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        return Bytes(frames.begin() + from, frames.begin() + to);
    };
    const std::vector<Bytes> expected{first, second};
    EXPECT_EQ(split({frames}).first, expected);
    // The cuts fall inside the first header, at its end, inside the first packet, and two bytes
    // into the second header: the first frame ends at 44, so the piece from 11 to 46 finishes one
    // packet and starts the next length.
    EXPECT_EQ(split({piece(0, 3), piece(3, 4), piece(4, 11), piece(11, 46), piece(46, 70)}).first, expected);
    // The second chunk holds the second header and 12 of its 22 packet bytes; an incomplete packet
    // is held back and is no failure.
    EXPECT_EQ(split({piece(0, 44), piece(44, 60)}).first, std::vector<Bytes>{first});
}

/// What the carrier's reader makes of one packet.
enum class Verdict { applied, probe, answer, refused };

/// Classifies the packet as the reader does, handing stream packets to a
/// fresh byte stream.
Verdict readerVerdict(const TraversalAuthentication& keys, ByteView packet, Bytes& token) {
    // A new stream for each packet, so a segment at offset 0 is judged without regard to what
    // another case delivered.
    auto stream = TraversalByteStream::create(keys, {});
    try {
        auto inbound = TraversalCarrierInbound::classify(keys, packet);
        // Set before the kind is looked at, so the caller also sees a token that came with a
        // segment. When classifying throws, the caller's value stays as it was.
        token = inbound.token;
        switch (inbound.kind) {
        case Kind::streamPacket:
            // Inside the try block on purpose: a packet may classify as a stream packet and still
            // be refused by the stream, as the empty segment is.
            stream->receive(packet);
            return Verdict::applied;
        case Kind::probe:
            return Verdict::probe;
        case Kind::answer:
            return Verdict::answer;
        }
    } catch (const PairingFailure& failure) {
        // Every refusal has to carry this one code. Another code fails the expectation though the
        // verdict is still refused, and an exception of another type is not caught here at all.
        EXPECT_EQ(failure.code(), PairingError::invalidProof);
    }
    stream->close();
    return Verdict::refused;
}

Bytes segment(std::uint64_t offset, std::size_t length) { return encodeStreamSegment(offset, 0, Bytes(length, 0x61)); }

TEST(TraversalCarrierInbound, SaysWhatTheReaderDoesWithEachPacket) {
    // Named, not bound: clang 14 cannot capture a structured binding.
    auto keys = testing::traversalKeyPair();
    // The host is the reader in every case, so a packet counts as the peer's only when the
    // controller sealed it.
    TraversalAuthentication& host = keys.first;
    TraversalAuthentication& controller = keys.second;
    // Twelve bytes is the one token length that probes and answers accept; the cases with 11 and
    // 13 bytes sit on either side of it.
    Bytes token(12, 0x7c);
    struct Case {
        const char* label;
        std::function<Bytes()> packet;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"segment", [&] { return controller.seal(5, segment(0, 100)); }, Verdict::applied},
        {"largest segment", [&] { return controller.seal(5, segment(0, traversal_segment::maximumData)); },
         Verdict::applied},
        {"empty segment: the byte stream decides", [&] { return controller.seal(5, {}); }, Verdict::refused},
        {"probe", [&] { return controller.seal(13, token); }, Verdict::probe},
        {"answer", [&] { return controller.seal(14, token); }, Verdict::answer},
        {"11-byte probe", [&] { return controller.seal(13, Bytes(11, 0)); }, Verdict::refused},
        {"13-byte probe", [&] { return controller.seal(13, Bytes(13, 0)); }, Verdict::refused},
        {"11-byte answer", [&] { return controller.seal(14, Bytes(11, 0)); }, Verdict::refused},
        {"13-byte answer", [&] { return controller.seal(14, Bytes(13, 0)); }, Verdict::refused},
        {"proof type", [&] { return controller.seal(11, token); }, Verdict::refused},
        {"unknown type", [&] { return controller.seal(7, token); }, Verdict::refused},
        {"segment sealed by the reader's own role", [&] { return host.seal(5, segment(0, 100)); }, Verdict::refused},
        {"probe sealed by the reader's own role", [&] { return host.seal(13, token); }, Verdict::refused},
        {"segment with a tampered tag",
         [&] {
             Bytes packet = controller.seal(5, segment(0, 100));
             // One flipped bit in the last byte is enough to make the packet fail authentication.
             packet.back() ^= 1;
             return packet;
         },
         Verdict::refused},
        {"probe with a tampered tag",
         [&] {
             Bytes packet = controller.seal(13, token);
             packet.back() ^= 1;
             return packet;
         },
         Verdict::refused},
        {"longer than 65536", [&] { return controller.seal(5, Bytes(65536 - 21, 1)); }, Verdict::refused},
        {"shorter than a packet", [&] { return Bytes(21, 0); }, Verdict::refused},
        {"shorter than a header",
         [&] {
             return Bytes{'V', 'L', 'T'};
         },
         Verdict::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes packet = c.packet();
        // Starts empty for each case, so a token left over from an earlier probe cannot pass for
        // this one's.
        Bytes carried;
        EXPECT_EQ(readerVerdict(host, packet, carried), c.verdict);
        // Only probes and answers hand a token on; segments and refused packets must leave it
        // empty.
        bool withToken = c.verdict == Verdict::probe || c.verdict == Verdict::answer;
        EXPECT_EQ(carried, withToken ? token : Bytes{});
    }
}

}  // namespace
}  // namespace vantely
