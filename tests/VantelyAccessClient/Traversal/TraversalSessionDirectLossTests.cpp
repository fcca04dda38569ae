/*
 * Checks what a session gives up, keeps and announces when its direct path fails, and how the
 * reader of the QUIC stream brings such a loss about. The first tests put a session at epoch 4 and
 * call directPathLost on the strand; the outcome depends on the epoch, the role, whether the
 * session can recover and whether it has a relay. The later tests feed raw bytes to a running
 * readQUICStream and tell malformed data, which closes the session, from a plain end of stream,
 * which costs only the direct path.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Transport/TraversalStreamSegment.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;
using runtime::testing::waitUntil;

/// Gives the session a ready generation of epoch 4 over a validated path.
std::shared_ptr<TraversalQUICGeneration> readyAtEpochFour(HandBuiltSession& built) {
    auto generation = std::make_shared<TraversalQUICGeneration>(4);
    built.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        // Owner, carrier, epoch and ready flag have to agree on one generation. The relay packet
        // and the path are planted so that a loss has something to clear.
        state.quicOwner->replace(generation);
        state.quicCarrier = generation;
        state.quicEpoch = 4;
        state.quicReady = true;
        state.relayPackets.push_back(Bytes{1});
        auto now = session.now();
        TraversalPath path{{"::1", 45679}, 0};
        stateOf(session).paths.validated[path] = {now, {}, {}, now};
        stateOf(session).paths.selected = path;
    });
    return generation;
}

/// Whether a signal waits in `signals` (it is finished first, so this never waits).
bool signalWaits(const runtime::SignalStream& signals) {
    // Finishing keeps a signal already queued, so next yields true for it and false for an empty
    // stream. It also ends the stream, so ask only after the session has done its work.
    signals.finish();
    return awaitOn(traversalExecutor(), signals.next());
}

// Epoch 3 lies behind the current 4, as when the reader of a replaced generation reports late.
// Carrier, ready flag and lifetime have to survive, and no notice may be made.
TEST(TraversalSessionDirectLoss, ALossOfAnOlderEpochChangesNothing) {
    HandBuiltSession built({.role = RelayRole::controller, .recoverable = true});
    auto generation = readyAtEpochFour(built);
    built.onStrand([](TraversalSession& session) {
        session.directPathLost(3, true);
        EXPECT_TRUE(session.snapshot().quicReady);
        EXPECT_NE(stateOf(session).quicCarrier, nullptr);
        EXPECT_FALSE(stateOf(session).directFailureNotice.has_value());
    });
    EXPECT_FALSE(generation->lifetime->isClosed());
}

// Dropping the generation also clears the queued relay packets, the validated paths and the
// selection. directAvailable and the primary socket stay, because a next generation will need
// them.
TEST(TraversalSessionDirectLoss, ARecoverableControllerDropsTheGenerationAndTellsThePeerItsEpoch) {
    HandBuiltSession built({.role = RelayRole::controller, .recoverable = true});
    auto generation = readyAtEpochFour(built);
    built.onStrand([](TraversalSession& session) {
        auto& state = stateOf(session);
        session.directPathLost(4, true);
        EXPECT_FALSE(session.snapshot().quicReady);
        EXPECT_EQ(state.quicCarrier, nullptr);
        EXPECT_TRUE(state.relayPackets.empty());
        EXPECT_TRUE(state.paths.validated.empty());
        EXPECT_FALSE(state.paths.selected.has_value());
        EXPECT_TRUE(session.snapshot().directAvailable);
    });
    EXPECT_TRUE(generation->lifetime->isClosed());
    auto notice = built.onStrand([](TraversalSession& s) { return stateOf(s).directFailureNotice; });
    ASSERT_TRUE(notice.has_value());
    auto opened = built.peerKeys.open(*notice, TraversalSession::maximumControlPacketLength);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->type, TraversalSession::PacketType::directFailureNotice);
    // The epoch travels as eight big-endian bytes, so epoch 4 ends in a single 4 and the notice
    // names the generation that was lost.
    EXPECT_EQ(opened->payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 4}));
    EXPECT_TRUE(signalWaits(handleOf(built, &TraversalSession::State::signals)));
    // Only the host starts the next generation.
    EXPECT_FALSE(signalWaits(handleOf(built, &TraversalSession::State::quicRecoverySignals)));
    EXPECT_EQ(built.primary.closes(), 0);
}

TEST(TraversalSessionDirectLoss, ARecoverableHostAsksForTheNextGeneration) {
    HandBuiltSession built({.role = RelayRole::host, .recoverable = true});
    readyAtEpochFour(built);
    built.onStrand([](TraversalSession& session) { session.directPathLost(4, false); });
    EXPECT_TRUE(signalWaits(handleOf(built, &TraversalSession::State::quicRecoverySignals)));
    EXPECT_FALSE(built.onStrand([](TraversalSession& s) { return stateOf(s).directFailureNotice.has_value(); }));
}

// Here the loss is final: the primary socket and the monitor close as well as the generation,
// while the session itself stays open. The planted candidate update, prediction message and mapped
// address must be gone, leaving no direct route to offer the peer.
TEST(TraversalSessionDirectLoss, ASessionThatCannotRecoverEndsDirectCarriageForGood) {
    HandBuiltSession built({.role = RelayRole::controller, .recoverable = false});
    auto generation = readyAtEpochFour(built);
    built.onStrand([](TraversalSession& session) {
        auto& state = stateOf(session);
        state.candidateUpdate = Bytes{1};
        state.predictionMessage = Bytes{2};
        state.mapped.push_back({"198.20.0.1", 4000});
        session.directPathLost(4, true);
        EXPECT_FALSE(session.snapshot().directAvailable);
        EXPECT_TRUE(state.mapped.empty());
        EXPECT_FALSE(state.candidateUpdate.has_value());
        EXPECT_FALSE(state.predictionMessage.has_value());
    });
    EXPECT_TRUE(generation->lifetime->isClosed());
    EXPECT_EQ(built.primary.closes(), 1);
    EXPECT_TRUE(handleOf(built, &TraversalSession::State::monitor)->isClosed());
    // The test does not finish this stream itself, so false means that the session ended it.
    EXPECT_FALSE(awaitOn(traversalExecutor(), handleOf(built, &TraversalSession::State::discoverySignals).next()));
    auto notice = built.onStrand([](TraversalSession& s) { return stateOf(s).directFailureNotice; });
    ASSERT_TRUE(notice.has_value());
    auto opened = built.peerKeys.open(*notice, TraversalSession::maximumControlPacketLength);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->type, TraversalSession::PacketType::directFailureNotice);
    // Empty, in contrast to the eight epoch bytes of a recoverable loss.
    EXPECT_TRUE(opened->payload.empty());
    EXPECT_FALSE(built.session->lifetime->isClosed());

    // A second loss finds direct carriage over and does nothing.
    built.onStrand([](TraversalSession& session) {
        stateOf(session).directFailureNotice.reset();
        session.directPathLost(4, true);
        EXPECT_FALSE(stateOf(session).directFailureNotice.has_value());
    });
    EXPECT_EQ(built.primary.closes(), 1);
}

// With neither recovery nor a relay there is nothing left to carry the session, so it closes. No
// notice is made although the call passes true.
TEST(TraversalSessionDirectLoss, ASessionThatCannotRecoverAndHasNoRelayCloses) {
    HandBuiltSession built({.role = RelayRole::host, .recoverable = false});
    readyAtEpochFour(built);
    built.onStrand([](TraversalSession& session) {
        stateOf(session).relayAvailable = false;
        session.directPathLost(4, true);
        EXPECT_FALSE(stateOf(session).directFailureNotice.has_value());
        EXPECT_FALSE(session.snapshot().directAvailable);
    });
    EXPECT_TRUE(built.session->lifetime->isClosed());
}

/// The reader of a generation's stream, fed through one end of an in-memory
/// relay pair that stands in for the QUIC stream.
class QUICStreamReading {
public:
    // The final 0 is the epoch the reader works for. Once the session's quicEpoch differs, the
    // reader counts as superseded, which one test below brings about on purpose.
    explicit QUICStreamReading(HandBuiltSession::Options options) : built(options) {
        auto byteStream = built.onStrand([](TraversalSession& s) { return stateOf(s).byteStream; });
        // On a thread of its own, as a generation's reader runs.
        reader = runtime::spawn(quicEngineExecutor(), TraversalSession::readQUICStream(
                                                          built.session, byteStream,
                                                          quicStream.end(MemoryRelayPair::first), 0));
    }
    // Cancelling only asks the reader to stop. It runs on another executor, so the destructor
    // waits until it has finished before the stream and the session go away.
    ~QUICStreamReading() {
        reader.cancel();
        runtime::testing::waitUntil([&] { return reader.isFinished(); }, "the reader ended");
    }
    QUICStreamReading(const QUICStreamReading&) = delete;
    QUICStreamReading& operator=(const QUICStreamReading&) = delete;

    /// A byte-stream segment from the peer, framed as on the QUIC stream.
    Bytes framedSegment(std::uint64_t offset, const Bytes& data) const {
        // The length prefix is four big-endian bytes and counts the sealed packet, not the data in
        // it.
        Bytes packet = built.peerKeys.seal(traversal_segment::dataType, encodeStreamSegment(offset, 0, data));
        Bytes framed;
        appendBigEndian(framed, static_cast<std::uint32_t>(packet.size()));
        framed.insert(framed.end(), packet.begin(), packet.end());
        return framed;
    }
    void peerSends(Bytes chunk) const { quicStream.inject(MemoryRelayPair::first, std::move(chunk)); }
    /// The next `count` bytes of the byte stream, however they are delivered.
    Bytes read(std::size_t count) {
        // Chunk borders need not match frames, so chunks are joined until enough has arrived. The
        // last one could carry more than was asked for, so callers ask for exactly what has been
        // sent.
        auto byteStream = built.onStrand([](TraversalSession& s) { return stateOf(s).byteStream; });
        Bytes bytes;
        while (bytes.size() < count) {
            Bytes chunk = awaitOn(traversalExecutor(), readByteStreamChunk(byteStream)).value();
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        return bytes;
    }
    void endsAfterwards() { awaitOn(traversalExecutor(), reader.join()); }

    HandBuiltSession built;
    MemoryRelayPair quicStream;
    runtime::Task<void> reader;
};

TEST(TraversalSessionDirectLoss, TheQUICStreamReaderHandsEachFrameToTheByteStream) {
    QUICStreamReading reading({.role = RelayRole::host});
    Bytes first = reading.framedSegment(0, Bytes(10, 0x61));
    Bytes second = reading.framedSegment(10, Bytes(5, 0x62));
    Bytes third = reading.framedSegment(15, Bytes(7, 0x63));
    // One 0x00 opens the stream and is not repeated: the chunks sent later start straight with a
    // frame. The offsets 0, 10 and 15 follow from the data lengths 10 and 5.
    Bytes stream{0x00};
    stream.insert(stream.end(), first.begin(), first.end());
    stream.insert(stream.end(), second.begin(), second.end());
    reading.peerSends(stream);
    Bytes expected(10, 0x61);
    expected.insert(expected.end(), 5, 0x62);
    EXPECT_EQ(reading.read(15), expected);
    // One frame split across three chunks arrives once complete.
    reading.peerSends(Bytes(third.begin(), third.begin() + 3));
    // The first cut falls inside the four-byte length and the second 16 bytes into the sealed
    // packet, so the reader has to hold both kinds of remainder over between chunks.
    reading.peerSends(Bytes(third.begin() + 3, third.begin() + 20));
    reading.peerSends(Bytes(third.begin() + 20, third.end()));
    EXPECT_EQ(reading.read(7), Bytes(7, 0x63));
    EXPECT_FALSE(reading.built.session->lifetime->isClosed());
}

// The session is recoverable, so a mere loss of the path would leave it open; closing shows that
// malformed data is fatal. In the lengths, 0x26 is 38, 0x25 is 37 and 0x00010001 is 65537.
TEST(TraversalSessionDirectLoss, MalformedCarriageOnTheQUICStreamEndsTheSession) {
    struct Case {
        const char* name;
        Bytes chunk;
    };
    const Case cases[] = {
        {"first byte 0x01", {0x01, 0x00, 0x00, 0x00, 0x26}},
        {"frame length 37", {0x00, 0x00, 0x00, 0x00, 0x25}},
        {"frame length 65537", {0x00, 0x00, 0x01, 0x00, 0x01}},
        {"a frame that fails authentication", [] {
             // The 38 zero bytes match the announced length, so the frame is complete and only its
             // content is wrong.
             Bytes chunk{0x00, 0x00, 0x00, 0x00, 0x26};
             chunk.insert(chunk.end(), 38, 0x00);
             return chunk;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUICStreamReading reading({.role = RelayRole::controller, .recoverable = true});
        reading.peerSends(c.chunk);
        reading.endsAfterwards();
        EXPECT_TRUE(reading.built.session->lifetime->isClosed());
    }
}

// Closing the far end gives the reader an end of stream without any malformed byte. As the session
// cannot recover, the loss shows in directAvailable.
TEST(TraversalSessionDirectLoss, TheEndOfTheQUICStreamLosesTheDirectPathOfItsEpoch) {
    QUICStreamReading reading({.role = RelayRole::controller, .recoverable = false});
    reading.quicStream.close(MemoryRelayPair::second);
    reading.endsAfterwards();
    EXPECT_FALSE(reading.built.onStrand([](TraversalSession& s) { return s.snapshot().directAvailable; }));
    EXPECT_FALSE(reading.built.session->lifetime->isClosed());
}

// The reader was started for epoch 0, and the session moves to 1 before a byte arrives. The 0x01
// would otherwise close the session, as in the malformed cases; here the reader just returns.
TEST(TraversalSessionDirectLoss, ASupersededReaderLeavesWithoutReport) {
    QUICStreamReading reading({.role = RelayRole::controller, .recoverable = false});
    reading.built.onStrand([](TraversalSession& session) { stateOf(session).quicEpoch = 1; });
    reading.peerSends(Bytes{0x01});
    reading.endsAfterwards();
    EXPECT_FALSE(reading.built.session->lifetime->isClosed());
    EXPECT_TRUE(reading.built.onStrand([](TraversalSession& s) { return s.snapshot().directAvailable; }));
}

}  // namespace
}  // namespace vantely::testing
