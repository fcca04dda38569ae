#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;
using runtime::testing::waitUntil;

std::optional<PeerTLSError> peerTLSFailureOf(const runtime::Task<void>& task) {
    try {
        awaitOn(traversalExecutor(), task.value());
    } catch (const PeerTLSFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    return std::nullopt;
}

bool endsWithFailure(const runtime::Task<void>& task) {
    try {
        awaitOn(traversalExecutor(), task.value());
    } catch (...) {
        return true;
    }
    return false;
}

asio::awaitable<std::optional<TraversalDatagramSocket::Datagram>> nextDatagram(
    std::shared_ptr<TraversalDatagramSocket> socket) {
    auto receiving = socket->incoming().next();
    auto datagram = co_await std::move(receiving);
    co_return datagram;
}

TEST(TraversalSessionQUIC, PeerDatagramsWaitForTheEngineUpToSixteenAndThenGoStraightToIt) {
    HandBuiltSession built({.role = RelayRole::host});
    auto generation = std::make_shared<TraversalQUICGeneration>(0);
    auto engine = TraversalDatagramSocket::open(true, 1 << 20);
    built.onStrand([&](TraversalSession& session) {
        session.quicOwner->replace(generation);
        session.quicCarrier = generation;
        for (std::uint8_t index = 0; index < 17; ++index) session.deliverToEngine(Bytes(100, index));
        session.deliverToEngine(Bytes(1201, 0xee));
        EXPECT_EQ(session.waitingForEngine.size(), 16u);
        session.setEngineEndpoint("::1", engine->port());
        EXPECT_TRUE(session.waitingForEngine.empty());
        session.deliverToEngine(Bytes(1201, 0xee));
        session.deliverToEngine(Bytes(1200, 0xaa));
    });

    std::vector<Bytes> received;
    while (received.size() < 17) {
        auto datagram = awaitOn(traversalExecutor(), nextDatagram(engine));
        ASSERT_TRUE(datagram.has_value());
        EXPECT_EQ(datagram->source, (TraversalEndpoint{"::1", generation->bridge->port()}));
        received.push_back(datagram->bytes);
    }
    for (std::uint8_t index = 0; index < 16; ++index) EXPECT_EQ(received[index], Bytes(100, index));
    // The seventeenth waiting one and both oversized ones never left.
    EXPECT_EQ(received[16], Bytes(1200, 0xaa));
    engine->close();
}

TEST(TraversalSessionQUIC, ManyPeerDatagramsInOneTurnReachTheEngineWholeAndInOrder) {
    HandBuiltSession built({.role = RelayRole::host});
    auto generation = std::make_shared<TraversalQUICGeneration>(0);
    auto engine = TraversalDatagramSocket::open(true, 1 << 20);
    // More than the outbox holds, so it is handed over while the turn goes on too.
    constexpr std::size_t count = 150;
    built.onStrand([&](TraversalSession& session) {
        session.quicOwner->replace(generation);
        session.quicCarrier = generation;
        session.setEngineEndpoint("::1", engine->port());
        for (std::size_t index = 0; index < count; ++index)
            session.deliverToEngine(Bytes(1200, static_cast<std::uint8_t>(index)));
    });

    for (std::size_t index = 0; index < count; ++index) {
        auto datagram = awaitOn(traversalExecutor(), nextDatagram(engine));
        ASSERT_TRUE(datagram.has_value());
        EXPECT_EQ(datagram->bytes, Bytes(1200, static_cast<std::uint8_t>(index))) << index;
    }
    engine->close();
}

TEST(TraversalSessionQUIC, ADeliveryToAClosedSessionIsDropped) {
    HandBuiltSession built({.role = RelayRole::host});
    built.session->lifetime->close();
    built.onStrand([](TraversalSession& session) {
        session.deliverToEngine(Bytes(10, 1));
        session.setEngineEndpoint("::1", 9);
        EXPECT_TRUE(session.waitingForEngine.empty());
        EXPECT_FALSE(session.engineEndpoint.has_value());
    });
}

/// A generation whose peer never answers is closed by the watchdog after
/// 8 s, failing its start; until then it stays.
TEST(TraversalSessionQUIC, AGenerationWithoutItsStreamAfterEightSecondsIsClosed) {
    for (RelayRole role : {RelayRole::host, RelayRole::controller}) {
        SCOPED_TRACE(::testing::Message() << "role " << role);
        HandBuiltSession built({.role = role});
        auto starting = built.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(0); });
        EXPECT_EQ(built.nextSleep(), 8s);
        auto generation = built.onStrand([](TraversalSession& session) { return session.quicCarrier; });
        ASSERT_NE(generation, nullptr);
        if (role == RelayRole::host) {
            // The listener's port is the engine's, and generation 0 is not announced.
            waitUntil([&] { return built.onStrand([](TraversalSession& s) { return s.engineEndpoint.has_value(); }); });
            EXPECT_FALSE(built.onStrand([](TraversalSession& s) { return s.directFailureNotice.has_value(); }));
        } else {
            // The controller learns its engine from the engine's first datagram
            // and queues the handshake for the relay while no path is selected.
            waitUntil([&] { return built.onStrand([](TraversalSession& s) { return !s.relayPackets.empty(); }); });
            auto engine = built.onStrand([](TraversalSession& s) { return s.engineEndpoint; });
            ASSERT_TRUE(engine.has_value());
            EXPECT_EQ(engine->address, "::1");
        }
        built.virtualClock.advance(8s - 1ms);
        EXPECT_FALSE(generation->lifetime->isClosed());
        built.virtualClock.advance(1ms);
        // The pending listen, accept or dial fails as its endpoint closes.
        EXPECT_TRUE(endsWithFailure(starting));
        EXPECT_TRUE(generation->lifetime->isClosed());
        EXPECT_FALSE(built.onStrand([](TraversalSession& s) { return s.quicReady; }));
    }
}

TEST(TraversalSessionQUIC, TheHostAnnouncesAGenerationAfterTheFirstOverTheRelay) {
    HandBuiltSession built({.role = RelayRole::host});
    auto starting = built.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(3); });
    waitUntil([&] { return built.onStrand([](TraversalSession& s) { return s.directFailureNotice.has_value(); }); });
    auto notice = built.onStrand([](TraversalSession& s) { return *s.directFailureNotice; });
    auto opened = built.peerKeys.open(notice, TraversalSession::maximumControlPacketLength);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->type, TraversalSession::PacketType::quicEpochNotice);
    EXPECT_EQ(opened->payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 3}));
    built.session->lifetime->close();
    EXPECT_EQ(peerTLSFailureOf(starting), PeerTLSError::closed);
}

TEST(TraversalSessionQUIC, AStartOnAClosedSessionOrWithoutAByteStreamFails) {
    HandBuiltSession built({.role = RelayRole::host});
    built.onStrand([](TraversalSession& session) { session.byteStream.reset(); });
    auto withoutStream = built.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(0); });
    EXPECT_EQ(peerTLSFailureOf(withoutStream), PeerTLSError::closed);
    EXPECT_EQ(built.onStrand([](TraversalSession& s) { return s.quicCarrier; }), nullptr);
}

/// The host restarts its QUIC carrier after every failed generation: four
/// restarts at most within 60 s, later ones held back in 15 s steps.
TEST(TraversalSessionQUIC, RestartsAreLimitedToFourInSixtySecondsAndHeldInFifteenSecondSteps) {
    HandBuiltSession built({.role = RelayRole::host, .recoverable = true});
    auto recovery = built.spawnOnStrand([](TraversalSession& session) { return session.runQUICRecovery(); });
    built.session->quicRecoverySignals.signal();

    // Each restart: a jittered pause, the 8 s watchdog of the unanswered
    // generation, then the host's 2 s pause after the failure.
    auto expectRestart = [&](std::uint64_t epoch, std::size_t recentRestarts) {
        auto pause = built.wakeSleeper();
        EXPECT_GE(pause, 250ms);
        EXPECT_LE(pause, 500ms);
        EXPECT_EQ(built.nextSleep(), 8s);
        EXPECT_EQ(built.onStrand([](TraversalSession& s) { return s.quicEpoch; }), epoch);
        EXPECT_EQ(built.onStrand([](TraversalSession& s) { return s.quicRestarts.size(); }), recentRestarts);
        built.wakeSleeper();
        EXPECT_EQ(built.wakeSleeper(), 2s);
    };
    for (std::uint64_t epoch = 1; epoch <= 4; ++epoch) {
        SCOPED_TRACE(::testing::Message() << "restart " << epoch);
        expectRestart(epoch, epoch);
    }
    // Four restarts within the last 41 s: the fifth waits until fewer remain.
    EXPECT_EQ(built.wakeSleeper(), 15s);
    EXPECT_EQ(built.wakeSleeper(), 15s);
    EXPECT_EQ(built.onStrand([](TraversalSession& s) { return s.quicEpoch; }), 4u);
    // The two oldest aged out: the third and fourth restarts are still recent.
    expectRestart(5, 3);
    built.session->lifetime->close();
    awaitOn(traversalExecutor(), recovery.join());
}

TEST(TraversalSessionQUIC, AHostRestartBeyondTheLastEpochClosesTheSession) {
    HandBuiltSession built({.role = RelayRole::host, .recoverable = true});
    built.onStrand([](TraversalSession& session) { session.quicEpoch = TraversalSession::maximumEpoch; });
    auto recovery = built.spawnOnStrand([](TraversalSession& session) { return session.runQUICRecovery(); });
    built.session->quicRecoverySignals.signal();
    built.wakeSleeper();
    awaitOn(traversalExecutor(), recovery.join());
    EXPECT_TRUE(built.session->lifetime->isClosed());
    EXPECT_EQ(built.onStrand([](TraversalSession& s) { return s.quicCarrier; }), nullptr);
}

TEST(TraversalSessionQUIC, ASignalThatAsksForNoRestartIsIgnored) {
    struct Case {
        const char* name;
        RelayRole role;
        bool recoverable;
        std::uint64_t requested;
        bool relayAvailable;
    };
    const Case cases[] = {
        {"controller already at the requested epoch", RelayRole::controller, true, 0, true},
        {"not recoverable", RelayRole::host, false, 0, true},
        {"relay unavailable", RelayRole::host, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandBuiltSession built({.role = c.role, .recoverable = c.recoverable});
        built.onStrand([&](TraversalSession& session) {
            session.requestedQUICEpoch = c.requested;
            session.relayAvailable = c.relayAvailable;
        });
        auto recovery = built.spawnOnStrand([](TraversalSession& session) { return session.runQUICRecovery(); });
        built.session->quicRecoverySignals.signal();
        built.session->quicRecoverySignals.finish();
        awaitOn(traversalExecutor(), recovery.join());
        EXPECT_EQ(built.virtualClock.sleeperCount(), 0u);
        EXPECT_TRUE(built.onStrand([](TraversalSession& s) { return s.quicRestarts.empty(); }));
    }
}

/// Carries one session's QUIC datagrams for the relay into the other's
/// engine, as the relay writer and the peer's relay reader do.
asio::awaitable<void> shuttleRelayPackets(std::shared_ptr<TraversalSession> from,
                                          std::shared_ptr<TraversalSession> to) {
    for (;;) {
        auto waking = from->signals.next();
        if (!co_await std::move(waking)) co_return;
        auto taking = from->isolated([](TraversalSession& session) { return std::exchange(session.relayPackets, {}); });
        std::deque<Bytes> packets = co_await std::move(taking);
        auto delivering = to->isolated([packets = std::move(packets)](TraversalSession& session) {
            for (const Bytes& packet : packets) session.deliverToEngine(packet);
        });
        co_await std::move(delivering);
    }
}

asio::awaitable<Bytes> readExactly(std::shared_ptr<TraversalByteStream> stream, std::size_t count) {
    Bytes bytes;
    while (bytes.size() < count) {
        auto reading = stream->read();
        Bytes chunk = co_await std::move(reading);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    co_return bytes;
}

/// Two sessions start generation 0 with each other through their bridges,
/// its datagrams carried between them as the relay would; the byte stream
/// then runs over the QUIC stream, and the closure handed to the quicReady
/// hook ends the controller's generation.
TEST(TraversalSessionQUIC, TwoSessionsOpenGenerationZeroAndCarryTheByteStreamOverIt) {
    auto keyPair = traversalKeyPair();
    std::mutex mutex;
    std::vector<std::function<void()>> closers[2];
    auto hookOf = [&](int side) {
        return [&, side](TraversalConfiguration& configuration) {
            configuration.quicReady = [&, side](std::function<void()> close) {
                std::lock_guard lock(mutex);
                closers[side].push_back(std::move(close));
            };
        };
    };
    HandBuiltSession host({.role = RelayRole::host, .keyPair = keyPair, .configure = hookOf(0)});
    HandBuiltSession controller({.role = RelayRole::controller, .keyPair = keyPair, .configure = hookOf(1)});
    auto hostKey = host.session->identity->publicKey();
    auto controllerKey = controller.session->identity->publicKey();
    host.onStrand([&](TraversalSession& session) { session.peerQUICKey = controllerKey; });
    controller.onStrand([&](TraversalSession& session) { session.peerQUICKey = hostKey; });
    auto toController = runtime::spawn(traversalExecutor(), shuttleRelayPackets(host.session, controller.session));
    auto toHost = runtime::spawn(traversalExecutor(), shuttleRelayPackets(controller.session, host.session));

    auto hostStart = host.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(0); });
    auto controllerStart = controller.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(0); });
    awaitOn(traversalExecutor(), hostStart.value());
    awaitOn(traversalExecutor(), controllerStart.value());
    EXPECT_TRUE(host.onStrand([](TraversalSession& s) { return s.quicReady; }));
    EXPECT_TRUE(controller.onStrand([](TraversalSession& s) { return s.quicReady; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(closers[0].size(), 1u);
        EXPECT_EQ(closers[1].size(), 1u);
    }

    auto hostStream = host.onStrand([](TraversalSession& s) { return s.byteStream; });
    auto controllerStream = controller.onStrand([](TraversalSession& s) { return s.byteStream; });
    hostStream->select(TraversalByteStream::Carrier::udp, true);
    controllerStream->select(TraversalByteStream::Carrier::udp, true);
    Bytes sent(200000);
    for (std::size_t index = 0; index < sent.size(); ++index) sent[index] = static_cast<std::uint8_t>(index * 7);
    awaitOn(traversalExecutor(), hostStream->write(sent));
    auto reading = runtime::spawn(traversalExecutor(), readExactly(controllerStream, sent.size()));
    // The streams gather bursts and time acknowledgements on the virtual clocks.
    waitUntil(
        [&] {
            for (runtime::VirtualClock* clock : {&host.virtualClock, &controller.virtualClock})
                if (auto deadline = clock->nextDeadline()) clock->advance(*deadline - clock->now());
            return reading.isFinished();
        },
        "the bytes read");
    EXPECT_EQ(awaitOn(traversalExecutor(), reading.value()), sent);
    EXPECT_EQ(host.onStrand([](TraversalSession& s) { return s.byteStream->byteCounters().relayBytes; }), 0u);

    // The controller's hook closes its QUIC connection: its reader sees the
    // stream end, and as the session cannot recover, direct carriage ends.
    std::function<void()> closeConnection;
    {
        std::lock_guard lock(mutex);
        closeConnection = closers[1].front();
    }
    closeConnection();
    waitUntil([&] { return !controller.onStrand([](TraversalSession& s) { return s.directAvailable; }); });
    EXPECT_FALSE(controller.session->lifetime->isClosed());
    host.session->lifetime->close();
    controller.session->lifetime->close();
    awaitOn(traversalExecutor(), toController.join());
    awaitOn(traversalExecutor(), toHost.join());
}

}  // namespace
}  // namespace vantely::testing
