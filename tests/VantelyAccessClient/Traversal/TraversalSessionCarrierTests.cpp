#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;

const TraversalPath peerPath{{"::1", 45678}, 0};

/// A session with generation 0 installed and its bridge pump running, and a
/// stand-in for the local QUIC engine: a loopback socket that writes to the
/// bridge.
class PumpedSession {
public:
    explicit PumpedSession(HandBuiltSession::Options options)
        : built(options),
          generation(std::make_shared<TraversalQUICGeneration>(0)),
          engine(TraversalDatagramSocket::open(true, 1 << 20)) {
        built.onStrand([&](TraversalSession& session) {
            session.quicOwner->replace(generation);
            session.quicCarrier = generation;
        });
        pump = built.spawnOnStrand([generation = generation](TraversalSession& session) {
            return session.bridgePump(generation);
        });
    }
    ~PumpedSession() {
        engine->close();
        built.session->lifetime->close();
    }

    /// The engine writes one datagram to the bridge.
    void engineSends(const Bytes& datagram, const std::shared_ptr<TraversalDatagramSocket>& from) const {
        ASSERT_TRUE(from->send(datagram, {"::1", generation->bridge->port()}));
    }
    void engineSends(const Bytes& datagram) const { engineSends(datagram, engine); }
    TraversalEndpoint engineEndpoint() const { return {"::1", engine->port()}; }

    std::size_t relayPacketCount() {
        return built.onStrand([](TraversalSession& s) { return s.relayPackets.size(); });
    }
    std::vector<Bytes> relayPackets() {
        return built.onStrand([](TraversalSession& s) {
            return std::vector<Bytes>(s.relayPackets.begin(), s.relayPackets.end());
        });
    }
    /// Selects `peerPath` as validated by an answer that arrived now.
    void selectPeerPath() {
        built.onStrand([](TraversalSession& session) {
            auto now = session.now();
            session.paths.validated[peerPath] = {now, 10ms, 10ms, now - 10ms};
            session.paths.selected = peerPath;
            session.paths.selectedAt = now;
        });
    }

    HandBuiltSession built;
    std::shared_ptr<TraversalQUICGeneration> generation;
    std::shared_ptr<TraversalDatagramSocket> engine;
    runtime::Task<void> pump;
};

TEST(TraversalSessionCarriers, TheControllerLearnsItsEngineFromItsFirstDatagramAndCarriesOnlyThat) {
    PumpedSession pumped({.role = RelayRole::controller});
    auto stranger = TraversalDatagramSocket::open(true, 1 << 16);
    pumped.engineSends(Bytes(100, 0x01));
    pumped.engineSends(Bytes(100, 0x02), stranger);
    pumped.engineSends(Bytes(1201, 0x03));
    pumped.engineSends(Bytes(1200, 0x04));
    waitUntil([&] { return pumped.relayPacketCount() == 2; }, "two datagrams queued for the relay");
    EXPECT_EQ(pumped.relayPackets(), (std::vector<Bytes>{Bytes(100, 0x01), Bytes(1200, 0x04)}));
    EXPECT_EQ(pumped.built.onStrand([](TraversalSession& s) { return s.engineEndpoint; }), pumped.engineEndpoint());
    // The relay writer was woken.
    EXPECT_TRUE(awaitOn(traversalExecutor(), pumped.built.session->signals.next()));
    stranger->close();
}

TEST(TraversalSessionCarriers, TheRelayQueueHoldsTwoHundredFiftySixDatagramsAndCountsWhatItDrops) {
    PumpedSession pumped({.role = RelayRole::controller});
    for (int index = 0; index < 257; ++index) pumped.engineSends(Bytes(64, static_cast<std::uint8_t>(index)));
    waitUntil([&] {
        return pumped.built.onStrand([](TraversalSession& s) { return s.metrics.packetQueueDrops == 1; });
    }, "the 257th datagram dropped");
    auto queued = pumped.relayPackets();
    ASSERT_EQ(queued.size(), 256u);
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
    EXPECT_EQ(sent.bytes.size(), 1222u);
    auto opened = pumped.built.peerKeys.open(sent.bytes, 1500);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->type, TraversalSession::PacketType::quicDatagram);
    EXPECT_EQ(opened->payload, Bytes(1200, 0x05));

    pumped.built.virtualClock.advance(2900ms);
    pumped.engineSends(Bytes(10, 0x06));
    waitUntil([&] { return pumped.built.primary.sent().size() == 2; }, "the second datagram sent");

    // Three seconds after the answer the path is judged again, and dropped.
    pumped.built.virtualClock.advance(100ms);
    pumped.engineSends(Bytes(10, 0x07));
    waitUntil([&] { return pumped.relayPacketCount() == 1; }, "the third datagram queued for the relay");
    EXPECT_EQ(pumped.built.primary.sent().size(), 2u);
    EXPECT_EQ(pumped.built.onStrand([](TraversalSession& s) {
        return std::pair(s.paths.selected.has_value(), s.metrics.directPacketsSent);
    }), std::pair(false, std::int64_t(2)));
}

TEST(TraversalSessionCarriers, ABurstOfTheEngineGoesOutSealedInOrderInFewerSendsThanDatagrams) {
    PumpedSession pumped({.role = RelayRole::controller, .permitsDatagrams = true});
    pumped.selectPeerPath();
    // More than the pump takes between two yields, in one burst as the engine writes.
    std::vector<Bytes> burst;
    for (std::size_t index = 0; index < 40; ++index) burst.emplace_back(1200, static_cast<std::uint8_t>(index));
    std::vector<ByteView> views(burst.begin(), burst.end());
    ASSERT_EQ(pumped.engine->sendBatch(views, {"::1", pumped.generation->bridge->port()}), burst.size());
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
    EXPECT_LT(pumped.built.primary.sendCalls(), static_cast<int>(burst.size()));
    EXPECT_EQ(pumped.built.onStrand([](TraversalSession& s) { return s.metrics.directPacketsSent; }),
              std::int64_t(burst.size()));
}

TEST(TraversalSessionCarriers, ADatagramTheConfigurationForbidsStillCountsAsSent) {
    PumpedSession pumped({.role = RelayRole::controller, .permitsDatagrams = false});
    pumped.selectPeerPath();
    pumped.engineSends(Bytes(10, 0x08));
    waitUntil([&] {
        return pumped.built.onStrand([](TraversalSession& s) { return s.metrics.directPacketsSent == 1; });
    }, "the datagram counted");
    EXPECT_TRUE(pumped.built.primary.sent().empty());
}

TEST(TraversalSessionCarriers, APumpEndsAtItsFirstDatagramOnceANewerGenerationTookOver) {
    PumpedSession pumped({.role = RelayRole::controller});
    pumped.built.onStrand([](TraversalSession& session) { session.quicEpoch = 1; });
    pumped.engineSends(Bytes(10, 0x09));
    awaitOn(traversalExecutor(), pumped.pump.join());
    EXPECT_EQ(pumped.relayPacketCount(), 0u);
}

TEST(TraversalSessionCarriers, WithoutRelayOrPathASessionThatCannotRecoverClosesAtTheFirstEngineDatagram) {
    PumpedSession pumped({.role = RelayRole::controller});
    pumped.built.onStrand([](TraversalSession& session) { session.relayAvailable = false; });
    pumped.engineSends(Bytes(10, 0x0a));
    awaitOn(traversalExecutor(), pumped.pump.join());
    EXPECT_TRUE(pumped.built.session->lifetime->isClosed());
    EXPECT_EQ(pumped.built.onStrand([](TraversalSession& s) { return s.metrics.packetQueueDrops; }), 1);
}

TEST(TraversalSessionCarriers, ASessionWithACarrierGoesOn) {
    struct Case {
        const char* name;
        void (*give)(TraversalSession&);
    };
    const Case cases[] = {
        {"the relay", [](TraversalSession& s) { s.relayAvailable = true; }},
        {"QUIC over a selected path",
         [](TraversalSession& s) {
             s.quicReady = true;
             s.paths.selected = peerPath;
         }},
        {"a TCP carrier that measured a round trip", [](TraversalSession& s) { s.tcpRTT = 5ms; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandBuiltSession built({.recoverable = false});
        bool goesOn = built.onStrand([&](TraversalSession& session) {
            session.relayAvailable = false;
            session.noCarrierSince = session.now();
            c.give(session);
            bool answer = session.evaluateCarriers();
            EXPECT_FALSE(session.noCarrierSince.has_value());
            return answer;
        });
        EXPECT_TRUE(goesOn);
        EXPECT_FALSE(built.session->lifetime->isClosed());
    }
}

TEST(TraversalSessionCarriers, QUICReadyWithoutASelectedPathIsNoCarrier) {
    HandBuiltSession built({.recoverable = false});
    EXPECT_FALSE(built.onStrand([](TraversalSession& session) {
        session.relayAvailable = false;
        session.quicReady = true;
        return session.evaluateCarriers();
    }));
    EXPECT_TRUE(built.session->lifetime->isClosed());
}

TEST(TraversalSessionCarriers, ARecoverableSessionWithoutACarrierGetsThirtySecondsFromTheFirstCheck) {
    HandBuiltSession built({.recoverable = true});
    auto evaluate = [&] { return built.onStrand([](TraversalSession& s) { return s.evaluateCarriers(); }); };
    built.onStrand([](TraversalSession& session) { session.relayAvailable = false; });
    EXPECT_TRUE(evaluate());
    built.virtualClock.advance(29s);
    EXPECT_TRUE(evaluate());

    // A carrier regained within the grace ends it; a later loss starts anew.
    built.onStrand([](TraversalSession& session) { session.relayAvailable = true; });
    EXPECT_TRUE(evaluate());
    built.onStrand([](TraversalSession& session) { session.relayAvailable = false; });
    built.virtualClock.advance(10s);
    EXPECT_TRUE(evaluate());
    built.virtualClock.advance(30s - 1ms);
    EXPECT_TRUE(evaluate());
    EXPECT_FALSE(built.session->lifetime->isClosed());
    built.virtualClock.advance(1ms);
    EXPECT_FALSE(evaluate());
    EXPECT_TRUE(built.session->lifetime->isClosed());
    EXPECT_FALSE(evaluate());
}

TEST(TraversalSessionCarriers, ASessionThatCannotRecoverClosesAtTheFirstCheckWithoutACarrier) {
    HandBuiltSession built({.recoverable = false});
    EXPECT_FALSE(built.onStrand([](TraversalSession& session) {
        session.relayAvailable = false;
        return session.evaluateCarriers();
    }));
    EXPECT_TRUE(built.session->lifetime->isClosed());
}

}  // namespace
}  // namespace vantely::testing
