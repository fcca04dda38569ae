/*
 * Checks where the local QUIC engine's datagrams go and when a session without a carrier closes.
 * PumpedSession installs a generation and runs its engine pump on the strand; the pump takes
 * datagrams from the generation's link and either sends them sealed over a fresh selected path or
 * queues them for the relay. The pump works on its own schedule, so the tests wait for a visible
 * result before they assert. The later tests skip the pump, call evaluateCarriers directly and use
 * a virtual clock to walk through the grace period.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;

const TraversalPath peerPath{{"::1", 45678}, 0};

/// A session with generation 0 installed and its engine pump running; the
/// test writes as the local QUIC engine would, into the generation's link.
class PumpedSession {
public:
    explicit PumpedSession(HandBuiltSession::Options options)
        : built(options), generation(std::make_shared<TraversalQUICGeneration>(0)) {
        // The generation must be installed before the pump starts, because the pump compares its
        // own generation with the session's current one and ends if it has been replaced.
        built.onStrand([&](TraversalSession& session) {
            stateOf(session).quicOwner->replace(generation);
            stateOf(session).quicCarrier = generation;
        });
        // The closure holds its own shared reference to the generation, so it does not depend on
        // this object's member.
        pump = built.spawnOnStrand([generation = generation](TraversalSession& session) {
            return session.enginePump(generation);
        });
    }
    // Closing comes before the members are destroyed. They go in reverse order of declaration, the
    // pump's task first and the session last.
    ~PumpedSession() { built.session->lifetime->close(); }

    /// The engine writes datagrams into the link.
    void engineSends(const std::vector<Bytes>& datagrams) const {
        // The views only borrow the bytes. The overload for a single datagram passes a temporary
        // vector, so they are valid no longer than the call to send.
        std::vector<ByteView> views(datagrams.begin(), datagrams.end());
        generation->link->send(views);
    }
    void engineSends(const Bytes& datagram) const { engineSends(std::vector<Bytes>{datagram}); }

    // Reads the queue on the strand, because the pump may be adding to it at the same moment.
    std::size_t relayPacketCount() {
        return built.onStrand([](TraversalSession& s) { return stateOf(s).relayPackets.size(); });
    }
    std::vector<Bytes> relayPackets() {
        return built.onStrand([](TraversalSession& s) {
            return std::vector<Bytes>(stateOf(s).relayPackets.begin(), stateOf(s).relayPackets.end());
        });
    }
    /// Selects `peerPath` as validated by an answer that arrived now.
    void selectPeerPath() {
        built.onStrand([](TraversalSession& session) {
            auto& state = stateOf(session);
            auto now = session.now();
            // A record with a round trip of 10 ms, both latest and smoothed, whose last time lies
            // the same 10 ms before the answer. Freshness runs from now.
            state.paths.validated[peerPath] = {now, 10ms, 10ms, now - 10ms};
            state.paths.selected = peerPath;
            state.paths.selectedAt = now;
        });
    }

    HandBuiltSession built;
    std::shared_ptr<TraversalQUICGeneration> generation;
    runtime::Task<void> pump;
};

TEST(TraversalSessionCarriers, TheEnginesDatagramsOfAtMost1200BytesGoToTheRelayQueue) {
    PumpedSession pumped({.role = RelayRole::controller});
    pumped.engineSends(Bytes(100, 0x01));
    // One byte over the limit, and placed between two datagrams that fit. The pump works in order,
    // so once the last one is queued this one has already been passed over.
    pumped.engineSends(Bytes(1201, 0x03));
    pumped.engineSends(Bytes(1200, 0x04));
    waitUntil([&] { return pumped.relayPacketCount() == 2; }, "two datagrams queued for the relay");
    EXPECT_EQ(pumped.relayPackets(), (std::vector<Bytes>{Bytes(100, 0x01), Bytes(1200, 0x04)}));
    // The relay writer was woken.
    EXPECT_TRUE(awaitOn(traversalExecutor(), handleOf(pumped.built, &TraversalSession::State::signals).next()));
}

TEST(TraversalSessionCarriers, TheRelayQueueHoldsTwoHundredFiftySixDatagramsAndCountsWhatItDrops) {
    PumpedSession pumped({.role = RelayRole::controller});
    // In two halves, so the link's own bound of 256 never drops any.
    for (int index = 0; index < 257; ++index) {
        // The fill byte wraps at 256, so the 257th datagram carries 0 just like the first.
        pumped.engineSends(Bytes(64, static_cast<std::uint8_t>(index)));
        // Indexes 0 to 127 have left the link by now, and the remaining 129 datagrams fit within
        // its bound.
        if (index == 127) waitUntil([&] { return pumped.relayPacketCount() == 128; }, "the first half queued");
    }
    waitUntil(
        [&] {
            return pumped.built.onStrand([](TraversalSession& s) { return stateOf(s).metrics.packetQueueDrops == 1; });
        },
        "the 257th datagram dropped");
    auto queued = pumped.relayPackets();
    ASSERT_EQ(queued.size(), 256u);
    // The queue refuses the newest datagram and keeps the oldest. Had the oldest made room
    // instead, the front would carry 1 and the back 0.
    EXPECT_EQ(queued.front(), Bytes(64, 0));
    EXPECT_EQ(queued.back(), Bytes(64, 255));
}

TEST(TraversalSessionCarriers, AFreshSelectedPathCarriesSealedDatagramsUntilItsAnswerIsThreeSecondsOld) {
    PumpedSession pumped({.role = RelayRole::controller, .permitsDatagrams = true});
    pumped.selectPeerPath();
    pumped.engineSends(Bytes(1200, 0x05));
    waitUntil([&] { return pumped.built.primary.sent().size() == 1; }, "the first datagram sent");
    auto sent = pumped.built.primary.sent().front();
    EXPECT_EQ(sent.destination, peerPath.endpoint);
    // Sealing adds 22 bytes to the 1200 of the payload.
    EXPECT_EQ(sent.bytes.size(), 1222u);
    // Opening with the peer's keys shows that the datagram was sealed for the peer, and gives back
    // its type and payload.
    auto opened = pumped.built.peerKeys.open(sent.bytes, 1500);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->type, TraversalSession::PacketType::quicDatagram);
    EXPECT_EQ(opened->payload, Bytes(1200, 0x05));

    // Leaves the answer 100 ms short of the limit, so the path may still be used without a new
    // judgement.
    pumped.built.virtualClock.advance(TraversalTimings::validatedFreshness - 100ms);
    pumped.engineSends(Bytes(10, 0x06));
    waitUntil([&] { return pumped.built.primary.sent().size() == 2; }, "the second datagram sent");

    // Once the answer is no longer fresh the path is judged again, and dropped.
    pumped.built.virtualClock.advance(100ms);
    // The answer's age now equals the limit exactly, and that already counts as stale. The two
    // datagrams sent in between did not renew it; only an answer could.
    pumped.engineSends(Bytes(10, 0x07));
    waitUntil([&] { return pumped.relayPacketCount() == 1; }, "the third datagram queued for the relay");
    EXPECT_EQ(pumped.built.primary.sent().size(), 2u);
    EXPECT_EQ(pumped.built.onStrand([](TraversalSession& s) {
        return std::pair(stateOf(s).paths.selected.has_value(), stateOf(s).metrics.directPacketsSent);
    }),
              std::pair(false, std::int64_t(2)));
}

TEST(TraversalSessionCarriers, ABurstOfTheEngineGoesOutSealedInOrderInFewerSendsThanDatagrams) {
    PumpedSession pumped({.role = RelayRole::controller, .permitsDatagrams = true});
    pumped.selectPeerPath();
    // More than the pump takes between two yields, in one burst as the engine writes.
    std::vector<Bytes> burst;
    // The fill byte is the datagram's index, so the loop below can check the order as well as the
    // content.
    for (std::size_t index = 0; index < 40; ++index) burst.emplace_back(1200, static_cast<std::uint8_t>(index));
    // Writing all 40 in one call lets the pump find many waiting at once, which is what allows it
    // to group them.
    pumped.engineSends(burst);
    waitUntil([&] { return pumped.built.primary.sent().size() == burst.size(); }, "the burst sent");

    auto sent = pumped.built.primary.sent();
    for (std::size_t index = 0; index < burst.size(); ++index) {
        SCOPED_TRACE(::testing::Message() << "datagram " << index);
        EXPECT_EQ(sent[index].destination, peerPath.endpoint);
        auto opened = pumped.built.peerKeys.open(sent[index].bytes, 1500);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->type, TraversalSession::PacketType::quicDatagram);
        EXPECT_EQ(opened->payload, burst[index]);
    }
    // Fewer calls than datagrams proves that at least one call carried several. The exact grouping
    // depends on timing and is left open.
    EXPECT_LT(pumped.built.primary.sendCalls(), static_cast<int>(burst.size()));
    // The metric counts datagrams and not send calls.
    EXPECT_EQ(pumped.built.onStrand([](TraversalSession& s) { return stateOf(s).metrics.directPacketsSent; }),
              std::int64_t(burst.size()));
}

TEST(TraversalSessionCarriers, ADatagramTheConfigurationForbidsStillCountsAsSent) {
    PumpedSession pumped({.role = RelayRole::controller, .permitsDatagrams = false});
    pumped.selectPeerPath();
    pumped.engineSends(Bytes(10, 0x08));
    // The count is the sign that the pump has dealt with the datagram. Checking the socket before
    // it rises would prove nothing, since the pump might not have run yet.
    waitUntil(
        [&] {
            return pumped.built.onStrand([](TraversalSession& s) { return stateOf(s).metrics.directPacketsSent == 1; });
        },
        "the datagram counted");
    EXPECT_TRUE(pumped.built.primary.sent().empty());
}

TEST(TraversalSessionCarriers, APumpEndsAtItsFirstDatagramOnceANewerGenerationTookOver) {
    PumpedSession pumped({.role = RelayRole::controller});
    // The pump belongs to generation 0, so an epoch of 1 marks it as outdated. It notices only
    // when a datagram arrives, which is why the test sends one.
    pumped.built.onStrand([](TraversalSession& session) { stateOf(session).quicEpoch = 1; });
    pumped.engineSends(Bytes(10, 0x09));
    awaitOn(traversalExecutor(), pumped.pump.join());
    // The datagram that ended the pump is discarded and does not go to the relay on behalf of the
    // newer generation.
    EXPECT_EQ(pumped.relayPacketCount(), 0u);
}

TEST(TraversalSessionCarriers, WithoutRelayOrPathASessionThatCannotRecoverClosesAtTheFirstEngineDatagram) {
    PumpedSession pumped({.role = RelayRole::controller});
    // No path is selected either, so the first datagram has nowhere to go. The pump then closes
    // the session and ends, which lets the join below return.
    pumped.built.onStrand([](TraversalSession& session) { stateOf(session).relayAvailable = false; });
    pumped.engineSends(Bytes(10, 0x0a));
    awaitOn(traversalExecutor(), pumped.pump.join());
    EXPECT_TRUE(pumped.built.session->lifetime->isClosed());
    // The datagram that found no carrier is counted as a drop.
    EXPECT_EQ(pumped.built.onStrand([](TraversalSession& s) { return stateOf(s).metrics.packetQueueDrops; }), 1);
}

TEST(TraversalSessionCarriers, ASessionWithACarrierGoesOn) {
    struct Case {
        const char* name;
        void (*give)(TraversalSession&);
    };
    const Case cases[] = {
        {"the relay", [](TraversalSession& s) { stateOf(s).relayAvailable = true; }},
        {"QUIC over a selected path",
         [](TraversalSession& s) {
             stateOf(s).quicReady = true;
             stateOf(s).paths.selected = peerPath;
         }},
        {"a TCP carrier that measured a round trip", [](TraversalSession& s) { stateOf(s).tcpRTT = 5ms; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so a carrier given in one cannot help the next. It cannot
        // recover, so a carrier that was not recognised would close it at once.
        HandBuiltSession built({.recoverable = false});
        bool goesOn = built.onStrand([&](TraversalSession& session) {
            auto& state = stateOf(session);
            state.relayAvailable = false;
            // Pretends that an earlier check found no carrier, to show that finding one clears the
            // mark.
            state.noCarrierSince = session.now();
            c.give(session);
            bool answer = session.evaluateCarriers();
            EXPECT_FALSE(state.noCarrierSince.has_value());
            return answer;
        });
        EXPECT_TRUE(goesOn);
        EXPECT_FALSE(built.session->lifetime->isClosed());
    }
}

TEST(TraversalSessionCarriers, QUICReadyWithoutASelectedPathIsNoCarrier) {
    HandBuiltSession built({.recoverable = false});
    EXPECT_FALSE(built.onStrand([](TraversalSession& session) {
        stateOf(session).relayAvailable = false;
        // The counterpart of the QUIC case above: readiness counts only together with a selected
        // path.
        stateOf(session).quicReady = true;
        return session.evaluateCarriers();
    }));
    EXPECT_TRUE(built.session->lifetime->isClosed());
}

TEST(TraversalSessionCarriers, ARecoverableSessionWithoutACarrierGetsItsGraceFromTheFirstCheck) {
    HandBuiltSession built({.recoverable = true});
    auto evaluate = [&] { return built.onStrand([](TraversalSession& s) { return s.evaluateCarriers(); }); };
    built.onStrand([](TraversalSession& session) { stateOf(session).relayAvailable = false; });
    // This first check without a carrier starts the grace period and lets the session go on.
    EXPECT_TRUE(evaluate());
    built.virtualClock.advance(TraversalTimings::noCarrierGrace - 1s);
    EXPECT_TRUE(evaluate());

    // A carrier regained within the grace ends it; a later loss starts anew.
    built.onStrand([](TraversalSession& session) { stateOf(session).relayAvailable = true; });
    // The check has to run while the relay is back, since it is what ends the running grace
    // period.
    EXPECT_TRUE(evaluate());
    built.onStrand([](TraversalSession& session) { stateOf(session).relayAvailable = false; });
    // Ten seconds pass between the loss and the next check. They do not count, because the grace
    // period starts with the check that notices the loss.
    built.virtualClock.advance(10s);
    EXPECT_TRUE(evaluate());
    // One millisecond short of the grace period since that check, but almost ten seconds past it
    // since the loss itself. The session going on here shows which of the two is measured.
    built.virtualClock.advance(TraversalTimings::noCarrierGrace - 1ms);
    EXPECT_TRUE(evaluate());
    EXPECT_FALSE(built.session->lifetime->isClosed());
    // Reaching the grace period exactly is enough to close the session.
    built.virtualClock.advance(1ms);
    EXPECT_FALSE(evaluate());
    EXPECT_TRUE(built.session->lifetime->isClosed());
    // Once closed, the session keeps answering false.
    EXPECT_FALSE(evaluate());
}

TEST(TraversalSessionCarriers, ASessionThatCannotRecoverClosesAtTheFirstCheckWithoutACarrier) {
    HandBuiltSession built({.recoverable = false});
    EXPECT_FALSE(built.onStrand([](TraversalSession& session) {
        // The very first check closes the session, with no clock movement, where a recoverable one
        // would begin its grace period.
        stateOf(session).relayAvailable = false;
        return session.evaluateCarriers();
    }));
    EXPECT_TRUE(built.session->lifetime->isClosed());
}

}  // namespace
}  // namespace vantely::testing
