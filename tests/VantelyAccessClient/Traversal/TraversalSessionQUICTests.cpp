/*
 * Checks how a session hands peer datagrams to its QUIC engine, starts generations, gives up on
 * unanswered ones and limits how often they are restarted. Nearly all tests build one session by
 * hand, reach its state through its strand and move its virtual clock themselves, so a timeout
 * comes when the test says so and not with real time. Tasks started on the strand stay pending
 * until a deadline, a finished signal stream or a closed lifetime ends them, which has to happen
 * before a test can join them. The last test pairs two sessions by carrying the relay packets each
 * one queues into the other's engine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Net/QUIC/QUICDatagramPath.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICLink.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;
using runtime::testing::waitUntil;

// Gives nothing both for a task that succeeds and for one that fails with another kind of
// exception, so comparing the result with a code fails the test in either case.
std::optional<PeerTLSError> peerTLSFailureOf(const runtime::Task<void>& task) {
    try {
        awaitOn(traversalExecutor(), task.value());
    } catch (const PeerTLSFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    return std::nullopt;
}

// Accepts any exception, for starts whose error depends on which operation was pending when the
// generation closed.
bool endsWithFailure(const runtime::Task<void>& task) {
    try {
        awaitOn(traversalExecutor(), task.value());
    } catch (...) {
        return true;
    }
    return false;
}

/// Stands in for a QUIC engine behind a generation's link: records what it is handed.
class RecordingEngine final : public net::QUICDatagramReceiver {
public:
    // Copies the bytes, since the view belongs to the caller. The lock is needed because the
    // engine's strand appends here while the test thread reads.
    bool receiveDatagram(ByteView datagram) override {
        std::lock_guard lock(mutex_);
        received_.emplace_back(datagram.begin(), datagram.end());
        return true;
    }
    void datagramsReceived() override {}
    void pathFailed() override {}
    // Returns a copy taken under the lock, so a test can inspect it while further datagrams still
    // arrive.
    std::vector<Bytes> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    /// Waits until `count` datagrams arrived and returns them.
    std::vector<Bytes> awaitCount(std::size_t count) {
        // Stops at `count` or more, so callers that expect an exact number check the size of the
        // result as well.
        waitUntil([&] { return received().size() >= count; }, "the engine's datagrams");
        return received();
    }

private:
    std::mutex mutex_;
    std::vector<Bytes> received_;
};

// Sets both places that refer to the current generation, the owner and the carrier, for tests that
// deliver datagrams without running startQUIC. Call it on the session's strand, as it changes the
// session's state.
void installGeneration(TraversalSession& session, const std::shared_ptr<TraversalQUICGeneration>& generation) {
    stateOf(session).quicOwner->replace(generation);
    stateOf(session).quicCarrier = generation;
}

// The fill byte identifies each datagram, which lets the test tell which ones were kept and in
// what order they came out.
TEST(TraversalSessionQUIC, PeerDatagramsWaitForTheEngineUpToSixteenAndThenGoStraightToIt) {
    HandBuiltSession built({.role = RelayRole::host});
    auto generation = std::make_shared<TraversalQUICGeneration>(0);
    auto engine = std::make_shared<RecordingEngine>();
    built.onStrand([&](TraversalSession& session) {
        installGeneration(session, generation);
        // Indices 0 to 15 fill the sixteen places; index 16 is the one too many and is dropped,
        // not swapped for an older one.
        for (std::uint8_t index = 0; index < 17; ++index) session.deliverToEngine(Bytes(100, index));
        // One byte above the 1200 that passes below; it must not add to the count of waiting
        // datagrams.
        session.deliverToEngine(Bytes(1201, 0xee));
        EXPECT_EQ(generation->link->waitingForEngine(), 16u);
    });
    // Starting the link releases the sixteen held datagrams to the engine, ahead of those
    // delivered afterwards.
    generation->link->start(asio::make_strand(traversalExecutor()), engine);
    built.onStrand([&](TraversalSession& session) {
        session.deliverToEngine(Bytes(1201, 0xee));
        session.deliverToEngine(Bytes(1200, 0xaa));
    });

    // Sixteen that waited plus the single one of 1200 bytes make 17. That last one was delivered
    // after the oversized one, so an oversized datagram let through would have taken its place.
    auto received = engine->awaitCount(17);
    ASSERT_EQ(received.size(), 17u);
    for (std::uint8_t index = 0; index < 16; ++index) EXPECT_EQ(received[index], Bytes(100, index));
    // The seventeenth waiting one and both oversized ones never reached it.
    EXPECT_EQ(received[16], Bytes(1200, 0xaa));
    EXPECT_EQ(generation->link->waitingForEngine(), 0u);
}

// The engine runs before the first delivery, so the limit of sixteen for datagrams waiting for an
// engine does not apply, and 150 in one strand turn must all arrive.
TEST(TraversalSessionQUIC, ManyPeerDatagramsInOneTurnReachTheEngineWholeAndInOrder) {
    HandBuiltSession built({.role = RelayRole::host});
    auto generation = std::make_shared<TraversalQUICGeneration>(0);
    auto engine = std::make_shared<RecordingEngine>();
    generation->link->start(asio::make_strand(traversalExecutor()), engine);
    // Below 256, so each index fits in the fill byte and no two datagrams look alike.
    constexpr std::size_t count = 150;
    built.onStrand([&](TraversalSession& session) {
        installGeneration(session, generation);
        for (std::size_t index = 0; index < count; ++index)
            session.deliverToEngine(Bytes(1200, static_cast<std::uint8_t>(index)));
    });

    auto received = engine->awaitCount(count);
    ASSERT_EQ(received.size(), count);
    for (std::size_t index = 0; index < count; ++index)
        EXPECT_EQ(received[index], Bytes(1200, static_cast<std::uint8_t>(index))) << index;
}

// Works on a bare link without a session, so what is counted is the link's own queue for a started
// engine and not the sixteen places used before the start.
TEST(TraversalSessionQUIC, TheLinkHoldsTwoHundredFiftySixForABusyEngineAndDropsTheRest) {
    auto link = TraversalQUICLink::make();
    auto engine = std::make_shared<RecordingEngine>();
    // Its strand is held until every delivery is made, as a busy engine's would be.
    auto strand = asio::make_strand(traversalExecutor());
    // Until this is fulfilled, the task posted to the strand blocks it, so nothing delivered can
    // reach the engine and free a place in the queue.
    std::promise<void> release;
    // Must be posted before the link starts: a strand runs its work in order, so whatever the link
    // posts there comes behind this wait.
    asio::post(strand, [held = release.get_future().share()] { held.wait(); });
    link->start(strand, engine);
    std::size_t taken = 0;
    // Indices 0 to 255 are taken and 256 to 299 refused. The last one offered would carry 299 -
    // 256 = 43 as its byte, so a final byte of 255 below shows that the newest are dropped and the
    // oldest kept.
    for (std::size_t index = 0; index < 300; ++index)
        taken += link->deliver(Bytes(10, static_cast<std::uint8_t>(index))) ? 1 : 0;
    // Has to come before the wait for the engine's datagrams, which could otherwise not arrive.
    release.set_value();
    EXPECT_EQ(taken, TraversalQUICLink::queueLimit);
    auto received = engine->awaitCount(TraversalQUICLink::queueLimit);
    EXPECT_EQ(received.size(), TraversalQUICLink::queueLimit);
    EXPECT_EQ(received.back(), Bytes(10, 255));
    link->close();
    // The queue has been emptied by now, so this refusal comes from the close and not from a full
    // queue.
    EXPECT_FALSE(link->deliver(Bytes(10, 1)));
}

// No engine is started, so a datagram that got through would stay in the link and be counted as
// waiting; zero shows that it was dropped.
TEST(TraversalSessionQUIC, ADeliveryToAClosedSessionIsDropped) {
    HandBuiltSession built({.role = RelayRole::host});
    auto generation = std::make_shared<TraversalQUICGeneration>(0);
    built.onStrand([&](TraversalSession& session) { installGeneration(session, generation); });
    built.session->lifetime->close();
    built.onStrand([](TraversalSession& session) { session.deliverToEngine(Bytes(10, 1)); });
    EXPECT_EQ(generation->link->waitingForEngine(), 0u);
}

/// A generation whose peer never answers is closed by the watchdog at the
/// start limit, failing its start; until then it stays.
TEST(TraversalSessionQUIC, AGenerationWithoutItsStreamAtTheStartLimitIsClosed) {
    // Both roles are tried because they wait on different things, the host for a connection to
    // come in and the controller for its dial to be answered.
    for (RelayRole role : {RelayRole::host, RelayRole::controller}) {
        SCOPED_TRACE(::testing::Message() << "role " << role);
        HandBuiltSession built({.role = role});
        auto starting = built.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(0); });
        // Also a point of synchronisation: once the watchdog sleeps, the start has got far enough
        // for its generation to be read below.
        EXPECT_EQ(built.nextSleep(), TraversalTimings::quicStartLimit);
        auto generation = built.onStrand([](TraversalSession& session) { return stateOf(session).quicCarrier; });
        ASSERT_NE(generation, nullptr);
        // The roles differ in what they leave for the relay: the host nothing for generation 0,
        // the controller its first handshake datagrams.
        if (role == RelayRole::host) {
            // Generation 0 is not announced.
            EXPECT_FALSE(
                built.onStrand([](TraversalSession& s) { return stateOf(s).directFailureNotice.has_value(); }));
        } else {
            // The controller queues the handshake for the relay while no path is selected.
            waitUntil(
                [&] { return built.onStrand([](TraversalSession& s) { return !stateOf(s).relayPackets.empty(); }); });
        }
        // Stops 1 ms short of the limit to show that the watchdog does not fire early; the next
        // advance reaches the limit exactly.
        built.virtualClock.advance(TraversalTimings::quicStartLimit - 1ms);
        EXPECT_FALSE(generation->lifetime->isClosed());
        built.virtualClock.advance(1ms);
        // The pending listen, accept or dial fails as its endpoint closes.
        EXPECT_TRUE(endsWithFailure(starting));
        EXPECT_TRUE(generation->lifetime->isClosed());
        EXPECT_FALSE(built.onStrand([](TraversalSession& s) { return s.snapshot().quicReady; }));
    }
}

// Epoch 3 stands for any generation after the first. No peer answers, so the start stays pending
// while the notice is examined.
TEST(TraversalSessionQUIC, TheHostAnnouncesAGenerationAfterTheFirstOverTheRelay) {
    HandBuiltSession built({.role = RelayRole::host});
    auto starting = built.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(3); });
    waitUntil(
        [&] { return built.onStrand([](TraversalSession& s) { return stateOf(s).directFailureNotice.has_value(); }); });
    // The slot is shared: despite its name it holds the epoch notice here, and the packet type
    // checked below tells what it is.
    auto notice = built.onStrand([](TraversalSession& s) { return *stateOf(s).directFailureNotice; });
    // The peer's keys open what this session seals, so this reads the notice as the controller
    // would.
    auto opened = built.peerKeys.open(notice, TraversalSession::maximumControlPacketLength);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->type, TraversalSession::PacketType::quicEpochNotice);
    // The epoch travels as eight bytes, most significant first, so 3 is seven zero bytes and then
    // 3.
    EXPECT_EQ(opened->payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 3}));
    // Ends the pending start, which must report `closed` and not a timeout, as the virtual clock
    // has not moved.
    built.session->lifetime->close();
    EXPECT_EQ(peerTLSFailureOf(starting), PeerTLSError::closed);
}

// The start is refused before it builds anything, so the session is left without a generation.
TEST(TraversalSessionQUIC, AStartOnAClosedSessionOrWithoutAByteStreamFails) {
    HandBuiltSession built({.role = RelayRole::host});
    built.onStrand([](TraversalSession& session) { stateOf(session).byteStream.reset(); });
    auto withoutStream = built.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(0); });
    EXPECT_EQ(peerTLSFailureOf(withoutStream), PeerTLSError::closed);
    EXPECT_EQ(built.onStrand([](TraversalSession& s) { return stateOf(s).quicCarrier; }), nullptr);
}

/// The host restarts its QUIC carrier after every failed generation: four
/// restarts at most within 60 s, later ones held back in 15 s steps.
TEST(TraversalSessionQUIC, RestartsAreLimitedToFourInSixtySecondsAndHeldInFifteenSecondSteps) {
    HandBuiltSession built({.role = RelayRole::host, .recoverable = true});
    auto recovery = built.spawnOnStrand([](TraversalSession& session) { return session.runQUICRecovery(); });
    // One signal is enough for the whole test: each later restart follows from the failure of the
    // generation before it.
    built.onStrand([](TraversalSession& s) { stateOf(s).quicRecoverySignals.signal(); });

    // Each restart: a jittered pause, the watchdog of the unanswered
    // generation, then the host's pause after the failure.
    auto expectRestart = [&](std::uint64_t epoch, std::size_t recentRestarts) {
        // The pause is random between one and two times the base delay, so only its range can be
        // checked.
        auto pause = built.wakeSleeper();
        EXPECT_GE(pause, TraversalTimings::quicRestartDelay);
        EXPECT_LE(pause, 2 * TraversalTimings::quicRestartDelay);
        // Looks at the watchdog without waking it, so that the epoch and the list of restarts are
        // read while this generation is still being tried.
        EXPECT_EQ(built.nextSleep(), TraversalTimings::quicStartLimit);
        EXPECT_EQ(built.onStrand([](TraversalSession& s) { return s.snapshot().quicEpoch; }), epoch);
        EXPECT_EQ(built.onStrand([](TraversalSession& s) { return stateOf(s).quicRestarts.size(); }), recentRestarts);
        // The watchdog's time runs out here and closes the generation, since no peer ever answers.
        built.wakeSleeper();
        EXPECT_EQ(built.wakeSleeper(), TraversalTimings::quicHostRetryDelay);
    };
    // During the first four restarts nothing has aged out yet, so the number of recent restarts
    // equals the epoch.
    for (std::uint64_t epoch = 1; epoch <= 4; ++epoch) {
        SCOPED_TRACE(::testing::Message() << "restart " << epoch);
        expectRestart(epoch, epoch);
    }
    // Four restarts within the last 41 s: the fifth waits until fewer remain.
    EXPECT_EQ(built.wakeSleeper(), TraversalTimings::quicRestartHold);
    // With the oldest restart about 41 s back, the first hold of 15 s brings it to 56 s, still
    // within the 60 s, so a second hold is needed; at 71 s it no longer counts.
    EXPECT_EQ(built.wakeSleeper(), TraversalTimings::quicRestartHold);
    // Being held back uses up no epoch: the next generation is number 5 however long the wait was.
    EXPECT_EQ(built.onStrand([](TraversalSession& s) { return s.snapshot().quicEpoch; }), 4u);
    // The two oldest aged out: the third and fourth restarts are still recent.
    expectRestart(5, 3);
    // The recovery pauses before its next restart; the session's close ends it there.
    built.nextSleep();
    built.session->lifetime->close();
    // The close does not cut the virtual sleep short. The clock has to move once more so that the
    // recovery wakes, finds the session closed and returns; without this the join would hang.
    built.wakeSleeper();
    awaitOn(traversalExecutor(), recovery.join());
}

// Epochs are not reused or wrapped round: when none is left, the host gives up the session.
TEST(TraversalSessionQUIC, AHostRestartBeyondTheLastEpochClosesTheSession) {
    HandBuiltSession built({.role = RelayRole::host, .recoverable = true});
    // Puts the session at the last epoch, so the very next restart would need one beyond it.
    built.onStrand([](TraversalSession& session) { stateOf(session).quicEpoch = TraversalSession::maximumEpoch; });
    auto recovery = built.spawnOnStrand([](TraversalSession& session) { return session.runQUICRecovery(); });
    built.onStrand([](TraversalSession& s) { stateOf(s).quicRecoverySignals.signal(); });
    // The usual pause before a restart still comes first; the epoch is found to be used up after
    // it.
    built.wakeSleeper();
    awaitOn(traversalExecutor(), recovery.join());
    EXPECT_TRUE(built.session->lifetime->isClosed());
    EXPECT_EQ(built.onStrand([](TraversalSession& s) { return stateOf(s).quicCarrier; }), nullptr);
}

// Each case meets every condition for a restart but the one its name gives.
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
            stateOf(session).requestedQUICEpoch = c.requested;
            stateOf(session).relayAvailable = c.relayAvailable;
        });
        auto recovery = built.spawnOnStrand([](TraversalSession& session) { return session.runQUICRecovery(); });
        // The signal puts the question to the recovery; finishing the stream then lets its loop
        // end, so the join below returns while the session stays open.
        built.onStrand([](TraversalSession& s) {
            stateOf(s).quicRecoverySignals.signal();
            stateOf(s).quicRecoverySignals.finish();
        });
        awaitOn(traversalExecutor(), recovery.join());
        // A restart starts with a pause on the virtual clock, which nobody moves here, so a
        // wrongly accepted signal would already have kept the join from returning.
        EXPECT_EQ(built.virtualClock.sleeperCount(), 0u);
        EXPECT_TRUE(built.onStrand([](TraversalSession& s) { return stateOf(s).quicRestarts.empty(); }));
    }
}

/// Carries one session's QUIC datagrams for the relay into the other's
/// engine, as the relay writer and the peer's relay reader do.
asio::awaitable<void> shuttleRelayPackets(std::shared_ptr<TraversalSession> from,
                                          std::shared_ptr<TraversalSession> to) {
    // The signals are fetched on the strand because they are part of the session's state; waiting
    // on them afterwards needs no strand.
    auto reading = from->isolated([](TraversalSession& session) { return stateOf(session).signals; });
    runtime::SignalStream signals = co_await std::move(reading);
    for (;;) {
        auto waking = signals.next();
        // The wait yields false once the session's signals have ended, which is how closing `from`
        // lets a test join this task.
        if (!co_await std::move(waking)) co_return;
        // Takes the whole queue in one turn on the strand, so a packet queued meanwhile stays for
        // the next signal and none is carried twice.
        auto taking =
            from->isolated([](TraversalSession& session) { return std::exchange(stateOf(session).relayPackets, {}); });
        std::deque<Bytes> packets = co_await std::move(taking);
        // Delivery runs on the other session's strand; the packets are moved into the closure
        // because they must outlive the hop.
        auto delivering = to->isolated([packets = std::move(packets)](TraversalSession& session) {
            for (const Bytes& packet : packets) session.deliverToEngine(packet);
        });
        co_await std::move(delivering);
    }
}

// One read returns whatever has arrived, so chunks are joined until there are enough bytes. The
// last chunk may go past `count`, which the caller's comparison would reveal.
asio::awaitable<Bytes> readExactly(std::shared_ptr<TraversalByteStream> stream, std::size_t count) {
    Bytes bytes;
    while (bytes.size() < count) {
        auto reading = stream->read();
        Bytes chunk = co_await std::move(reading);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    co_return bytes;
}

/// Two sessions start generation 0 with each other through their links,
/// its datagrams carried between them as the relay would; the byte stream
/// then runs over the QUIC stream, and the closure handed to the quicReady
/// hook ends the controller's generation.
TEST(TraversalSessionQUIC, TwoSessionsOpenGenerationZeroAndCarryTheByteStreamOverIt) {
    auto keyPair = traversalKeyPair();
    // Guards `closers`, which the sessions fill from their own threads. Both are declared before
    // the sessions so that they outlive the hooks that refer to them.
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
    // With no hello exchange, each side has to be given the other's public key by hand, and before
    // the start, as the handshake checks it.
    auto hostKey = handleOf(host, &TraversalSession::State::identity)->publicKey();
    auto controllerKey = handleOf(controller, &TraversalSession::State::identity)->publicKey();
    host.onStrand([&](TraversalSession& session) { stateOf(session).peerQUICKey = controllerKey; });
    controller.onStrand([&](TraversalSession& session) { stateOf(session).peerQUICKey = hostKey; });
    // Both shuttles must run before the starts are awaited, since the handshake has no other way
    // across.
    auto toController = runtime::spawn(traversalExecutor(), shuttleRelayPackets(host.session, controller.session));
    auto toHost = runtime::spawn(traversalExecutor(), shuttleRelayPackets(controller.session, host.session));

    auto hostStart = host.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(0); });
    auto controllerStart = controller.spawnOnStrand([](TraversalSession& session) { return session.startQUIC(0); });
    // Awaiting the value also rethrows a failed start, so an error shows up here and not as a
    // missing stream later.
    awaitOn(traversalExecutor(), hostStart.value());
    awaitOn(traversalExecutor(), controllerStart.value());
    EXPECT_TRUE(host.onStrand([](TraversalSession& s) { return s.snapshot().quicReady; }));
    EXPECT_TRUE(controller.onStrand([](TraversalSession& s) { return s.snapshot().quicReady; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(closers[0].size(), 1u);
        EXPECT_EQ(closers[1].size(), 1u);
    }

    auto hostStream = host.onStrand([](TraversalSession& s) { return stateOf(s).byteStream; });
    auto controllerStream = controller.onStrand([](TraversalSession& s) { return stateOf(s).byteStream; });
    // Both ends are switched to the direct carrier before the write, so that no byte goes by way
    // of the relay.
    hostStream->select(TraversalByteStream::Carrier::udp, true);
    controllerStream->select(TraversalByteStream::Carrier::udp, true);
    Bytes sent(200000);
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so lost or
    // swapped bytes show up; index 37, for example, gives 259, stored as 3.
    for (std::size_t index = 0; index < sent.size(); ++index) sent[index] = static_cast<std::uint8_t>(index * 7);
    awaitOn(traversalExecutor(), hostStream->write(sent));
    auto reading = runtime::spawn(traversalExecutor(), readExactly(controllerStream, sent.size()));
    // The streams gather bursts and time acknowledgements on the virtual clocks.
    waitUntil(
        [&] {
            // Each clock jumps to its own next deadline on every poll. Left still, the streams'
            // timers would not fire and the read could stall.
            for (runtime::VirtualClock* clock : {&host.virtualClock, &controller.virtualClock})
                if (auto deadline = clock->nextDeadline()) clock->advance(*deadline - clock->now());
            return reading.isFinished();
        },
        "the bytes read");
    EXPECT_EQ(awaitOn(traversalExecutor(), reading.value()), sent);
    // Equal bytes alone would not show which way they came; a relay count of zero does.
    EXPECT_EQ(host.onStrand([](TraversalSession& s) { return stateOf(s).byteStream->byteCounters().relayBytes; }), 0u);

    // The controller's hook closes its QUIC connection: its reader sees the
    // stream end, and as the session cannot recover, direct carriage ends.
    std::function<void()> closeConnection;
    {
        std::lock_guard lock(mutex);
        // The closure is copied out under the lock and called after it is released, so the mutex
        // is not held while the connection closes.
        closeConnection = closers[1].front();
    }
    closeConnection();
    waitUntil([&] { return !controller.onStrand([](TraversalSession& s) { return s.snapshot().directAvailable; }); });
    // Losing the direct path is not the end: the relay still carries this session.
    EXPECT_FALSE(controller.session->lifetime->isClosed());
    // Both must close before the joins, as each shuttle runs until the signals of the session it
    // reads from end.
    host.session->lifetime->close();
    controller.session->lifetime->close();
    awaitOn(traversalExecutor(), toController.join());
    awaitOn(traversalExecutor(), toHost.join());
}

}  // namespace
}  // namespace vantely::testing
