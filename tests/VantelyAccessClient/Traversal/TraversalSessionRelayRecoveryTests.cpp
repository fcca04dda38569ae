// Keeping a traversal session's relay: the replacement handshake against a
// scripted peer on an in-memory relay (what it refuses, its deadline, what
// an installed relay changes), the recovery loop's attempts and pauses on a
// virtual clock, what a replacement tells each end about QUIC, and two
// sessions whose byte streams carry on byte-exact across a new relay.

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Net/HTTP/WebSocketError.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Records/RelaySessionEnded.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayReplacementHello.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/RelayRecoveryTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using Hello = TraversalRelayReplacementHello;
using Outcome = AccessDiagnosticEvent::Outcome;
using PacketType = TraversalSession::PacketType;
using ReconnectRelay = decltype(TraversalConfiguration::reconnectRelay);

// The session under test holds this end of each replacement relay, so the tests read what it sent,
// and inject what its peer says, on the same side.
constexpr auto replacementSide = MemoryRelayPair::first;

/// The outcomes of the relay tunnel events recorded while it exists.
class RelayTunnelOutcomes {
public:
    // Events of other stages are dropped and the order is kept, so a test can compare the whole
    // vector and notice an extra outcome as well as a missing one.
    std::vector<Outcome> recorded() const {
        std::vector<Outcome> outcomes;
        for (const auto& event : events_.events()) {
            if (event.stage == AccessDiagnosticEvent::Stage::relayTunnel) outcomes.push_back(event.outcome);
        }
        return outcomes;
    }

private:
    testing::RecordedEvents events_;
};

/// What the scripted peer sends: its hello's payload for the replacement's
/// epoch, and what it echoes of the session's hello.
struct ScriptedPeer {
    // By default the peer claims QUIC epoch 0 and not ready, which matches a session whose QUIC
    // state a test has left alone.
    std::function<Bytes(std::uint64_t epoch)> hello = [](std::uint64_t epoch) {
        return Hello::make(epoch, 0, false).encode();
    };
    // Echoing the session's hello unchanged is the proof that the replacement accepts; one changed
    // challenge byte is enough to have it refused.
    std::function<Bytes(Bytes sessionHello)> confirmation = [](Bytes sessionHello) { return sessionHello; };
};

/// A reconnect that fails with `error` every time and counts its calls.
ReconnectRelay failingReconnect(std::shared_ptr<std::atomic<int>> calls, std::exception_ptr error) {
    // The counter is shared and atomic because the test body polls it while the recovery runs on
    // the session's executor. Both captures are copies, so the operation can outlive this call.
    return [calls, error]() -> asio::awaitable<TraversalRelayReplacement> {
        // Counted before the throw, so an attempt that fails is still seen as made.
        ++*calls;
        std::rethrow_exception(error);
        // Not reached, but the co_return is what makes this lambda a coroutine. Without it the
        // exception would leave the call itself instead of surfacing where the result is awaited.
        co_return TraversalRelayReplacement{};
    };
}

// Drives single operations of a real session against in-memory relays. Tests reach into the
// session's state through onStrand, play the remote end with keys derived from the same secret,
// and move time by advancing virtualClock, so a pause or deadline passes when a test says so.
class RelayRecovery : public ::testing::Test {
protected:
    void TearDown() override {
        // The table tests close their sessions at the end of each case and those sessions stay in
        // the list, so close has to tolerate being called twice.
        for (const auto& session : sessions_) session->lifetime->close();
    }

    /// Runs `body(TraversalSession&)` on the session's strand.
    template <class Body>
    auto onStrand(const std::shared_ptr<TraversalSession>& session, Body body) {
        // Blocks the test until the body has run on the strand, then hands back its result.
        // Session state must be touched this way, since the session's own tasks may be running.
        // Bodies return by value, so what a test keeps is a copy or a handle, not a reference into
        // the state.
        return loop.run(session->isolated(std::move(body)));
    }
    /// Signals one of the session's signal streams, on its strand.
    void signal(const std::shared_ptr<TraversalSession>& session,
                runtime::SignalStream TraversalSession::State::*stream) {
        onStrand(session, [stream](TraversalSession& self) { (stateOf(self).*stream).signal(); });
    }

    /// A session of `role` on the relay's first side, keyed and recoverable,
    /// at relay epoch 3.
    std::shared_ptr<TraversalSession> keyedSession(RelayRole role, ReconnectRelay reconnect = {}) {
        // The reconnect operation may be empty; a session without one has no means of recovery and
        // ignores the loss of its relay.
        auto configuration = loopbackTraversalConfiguration(true);
        configuration.reconnectRelay = std::move(reconnect);
        auto session = ends.session(role, relay.end(MemoryRelayPair::first), std::move(configuration),
                                    {loop.executor(), virtualClock.clock()});
        // Registered before anything is asserted, so TearDown closes the session even when a test
        // stops early.
        sessions_.push_back(session);
        auto keys = keysOf(role);
        // Written straight into the state in place of a handshake. Epoch 3 leaves room on both
        // sides of the check: 4 is newer and acceptable, while 3 again is refused.
        onStrand(session, [keys](TraversalSession& self) {
            auto& state = stateOf(self);
            state.authentication = keys;
            state.recoverable = true;
            state.relayEpoch = 3;
        });
        return session;
    }
    /// The same, with that relay lost.
    std::shared_ptr<TraversalSession> lostRelaySession(RelayRole role, ReconnectRelay reconnect = {}) {
        auto session = keyedSession(role, std::move(reconnect));
        // Recovery acts on a signal only when the relay is marked unavailable, so tests of the
        // recovery loop need this before they signal.
        onStrand(session, [](TraversalSession& self) { stateOf(self).relayAvailable = false; });
        return session;
    }
    /// A byte stream under the session, as its start would build it, and the
    /// relay transmit task feeding it into the session's mailbox.
    std::pair<std::shared_ptr<TraversalByteStream>, runtime::Task<void>> transmitting(
        const std::shared_ptr<TraversalSession>& session) {
        // The stream gets the session's own keys, so its segments open with peerKeysOf. The caller
        // closes the stream; the transmit task ends by itself once the mailbox no longer takes a
        // packet.
        auto byteStream = TraversalByteStream::create(keysOf(session->role), {});
        onStrand(session, [byteStream](TraversalSession& self) { stateOf(self).byteStream = byteStream; });
        auto transmit = runtime::spawn(loop.executor(), TraversalSession::runRelayTransmit(session, byteStream));
        return {byteStream, transmit};
    }

    TraversalAuthentication keysOf(RelayRole role) const {
        // Secret and session ID are the same for both ends and the role alone differs, which is
        // how one end's sealed packets can be opened with the other's keys.
        return TraversalAuthentication::derive(secret, ends.sessionID, role);
    }
    TraversalAuthentication peerKeysOf(const TraversalSession& session) const {
        return keysOf(session.role == RelayRole::host ? RelayRole::controller : RelayRole::host);
    }

    /// Plays the session's peer on `replacement`: its hello at once, its
    /// confirmation once the session has sent its own hello and confirmation,
    /// unless the session `ended` first.
    void playPeer(const TraversalSession& session, MemoryRelayPair replacement, std::uint64_t epoch,
                  const ScriptedPeer& peer, const std::function<bool()>& ended) {
        auto peerKeys = peerKeysOf(session);
        // Sent without waiting for the session's hello, since neither end has to speak first. The
        // session answers it with a confirmation only if it accepts it.
        replacement.inject(replacementSide, peerKeys.seal(PacketType::relayReplaceHello, peer.hello(epoch)));
        // Two messages mean that the session sent its hello and then accepted the peer's. The
        // other condition covers a refusal, where the count stays at 0 or 1 and would never reach
        // 2.
        waitUntil([&] { return ended() || replacement.sent(replacementSide).size() == 2; },
                  "the session's hello and confirmation sent, or the session done");
        // After a refusal there may be no session hello at index 0, so this return has to come
        // before the lookup below.
        if (ended()) return;
        auto sessionHello = peerKeys.open(replacement.sent(replacementSide)[0], 8192);
        // Built from the hello the session really sent, because its challenge is fresh each time
        // and cannot be known in advance.
        Bytes confirmation = peer.confirmation(sessionHello->payload);
        replacement.inject(replacementSide, peerKeys.seal(PacketType::relayReplaceConfirm, confirmation));
    }

    /// Runs the replacement onto `replacement`'s first side against `peer`
    /// on its other side, and returns it ended.
    runtime::Task<void> replaceAgainst(const std::shared_ptr<TraversalSession>& session, MemoryRelayPair replacement,
                                       std::uint64_t epoch, const ScriptedPeer& peer) {
        // Spawned rather than awaited: the handshake needs the peer's messages, and those are
        // injected from this thread while it runs.
        auto replacing =
            runtime::spawn(session->executor(), session->replaceRelay({replacement.end(replacementSide), epoch}));
        playPeer(*session, replacement, epoch, peer, [&] { return replacing.isFinished(); });
        // Waits for the end without looking at the result. The caller then uses loop.wait, which
        // rethrows a failure, so the same helper serves accepted and refused replacements.
        waitUntil([&] { return replacing.isFinished(); }, "the replacement ended");
        return replacing;
    }

    /// Sends one message on the session's current relay stream.
    void sendOnWire(const std::shared_ptr<TraversalSession>& session, Bytes message) {
        // The wire is fetched anew for each send. A replacement swaps it in the state, so the
        // relay on which the message turns up shows which one is installed.
        auto wire = onStrand(session, [](TraversalSession& self) { return stateOf(self).wire; });
        loop.run(wire.send(std::move(message)));
    }

    TestLoop loop;
    runtime::VirtualClock virtualClock;
    TraversalSessionEnds ends;
    // Table tests assign a new pair for each case, so that messages recorded and closes made in an
    // earlier case don't count in the next.
    MemoryRelayPair relay;
    Bytes secret = Bytes(32, 0x3c);
    // Declared last and so destroyed first, while the loop, clock and relay that the sessions use
    // still exist.
    std::vector<std::shared_ptr<TraversalSession>> sessions_;
};

// The layout is 8 bytes of relay epoch, 8 bytes of QUIC epoch, both with the highest byte first,
// and one ready byte: 17 in all. The other 32 of the 49 are left for the challenge.
TEST(TraversalRelayReplacementHello, EncodesFortyNineBytesAndReadsBackOnlyWhatItWrites) {
    // Each byte of this epoch is different, so a swapped byte order or a shifted field shows up in
    // the comparison below.
    Hello hello = Hello::make(0x0102030405060708, 9, true);
    Bytes encoded = hello.encode();
    ASSERT_EQ(encoded.size(), 49u);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 17),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 9, 1}));
    auto decoded = Hello::decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->relayEpoch, hello.relayEpoch);
    EXPECT_EQ(decoded->quicEpoch, 9u);
    EXPECT_TRUE(decoded->quicReady);
    EXPECT_EQ(decoded->challenge, hello.challenge);
    // Equal arguments must still give different challenges. A confirmation is an echo of the
    // hello, so with a repeated challenge one from an earlier replacement would fit a later one.
    EXPECT_NE(Hello::make(1, 0, false).challenge, Hello::make(1, 0, false).challenge);
}

TEST_F(RelayRecovery, AFaithfulPeerGetsTheNewRelayInstalledAndTheOldOneClosed) {
    RelayTunnelOutcomes outcomes;
    auto session = lostRelaySession(RelayRole::controller);
    auto mailbox = onStrand(session, [](TraversalSession& self) { return stateOf(self).reliableRelay; });
    // A packet the relay writer had begun to send when the old relay broke.
    runtime::Completion<> passed;
    mailbox->enqueue(Bytes{7, 7, 7}, passed);
    // Taking the packet without calling finishSending leaves it in flight, the state in which a
    // broken relay abandons it.
    ASSERT_TRUE(mailbox->beginSending());
    // Handed on by value below and still read afterwards: copies of a pair refer to the same
    // in-memory relay.
    MemoryRelayPair replacement;

    auto replacing = replaceAgainst(session, replacement, 4, {});
    // Rethrows if the replacement failed, so the checks that follow run on an installed relay.
    loop.wait(replacing);

    EXPECT_EQ(onStrand(session, [](TraversalSession& self) { return self.snapshot().relayEpoch; }), 4u);
    EXPECT_TRUE(onStrand(session, [](TraversalSession& self) { return self.snapshot().relayAvailable; }));
    EXPECT_TRUE(relay.isClosed(MemoryRelayPair::first));
    // The handshake accounts for two messages on the new relay. A third one sent through the
    // state's wire must land there too, which shows that the wire was switched.
    sendOnWire(session, Bytes{42});
    auto sent = replacement.sent(replacementSide);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], Bytes{42});
    // Its hello names the epoch and its QUIC state; its confirmation echoes the peer's hello.
    auto peerKeys = peerKeysOf(*session);
    auto hello = peerKeys.open(sent[0], 8192);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->type, PacketType::relayReplaceHello);
    auto ownHello = Hello::decode(hello->payload);
    ASSERT_TRUE(ownHello);
    EXPECT_EQ(ownHello->relayEpoch, 4u);
    // Nothing in this test made QUIC ready, and the hello has to report the session's own state,
    // not repeat what the peer said.
    EXPECT_FALSE(ownHello->quicReady);
    auto confirmation = peerKeys.open(sent[1], 8192);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->type, PacketType::relayReplaceConfirm);
    EXPECT_EQ(confirmation->payload.size(), 49u);
    // The packet cut short goes out again on the new relay, and its sender still waits.
    EXPECT_EQ(mailbox->beginSending(), Bytes({7, 7, 7}));
    // The replacement has to wake both the relay reader, which must move to the new wire, and
    // discovery. A result of true means a signal arrived; an ended stream would not give that.
    auto reading = onStrand(session, [](TraversalSession& self) { return stateOf(self).relayReadSignals; });
    auto discovery = onStrand(session, [](TraversalSession& self) { return stateOf(self).discoverySignals; });
    EXPECT_TRUE(loop.run(reading.next()));
    EXPECT_TRUE(loop.run(discovery.next()));
    EXPECT_EQ(outcomes.recorded(), std::vector<Outcome>{Outcome::changed});
}

// Each case breaks one condition of the handshake. Whatever the reason, the result is the same:
// invalidProof, epoch 3 kept, the relay still marked lost and the wire still on the old relay.
TEST_F(RelayRecovery, AReplacementThatIsNotProvenIsRefusedAndChangesNothing) {
    struct Case {
        const char* label;
        std::uint64_t epoch;
        ScriptedPeer peer;
        /// Messages the session sent before it refused.
        std::size_t sent;
    };
    // Starts from a valid hello for the right epoch and applies one change, so the refusal can be
    // put down to that change.
    auto helloWith = [](std::function<void(Bytes&)> change) {
        return [change](std::uint64_t epoch) {
            Bytes payload = Hello::make(epoch, 0, false).encode();
            change(payload);
            return payload;
        };
    };
    // The sent count shows how far the handshake got. A bad epoch is refused before the session
    // says anything (0), a bad peer hello after its own hello (1), and a bad confirmation after
    // its own confirmation (2).
    const std::vector<Case> cases = {
        {"an epoch equal to the current one", 3, {}, 0},
        {"an epoch above 10000", 10001, {}, 0},
        {"a peer hello for another epoch",
         4,
         {.hello = [](std::uint64_t epoch) { return Hello::make(epoch + 1, 0, false).encode(); }},
         1},
        {"a peer hello of 48 bytes", 4, {.hello = helloWith([](Bytes& payload) { payload.pop_back(); })}, 1},
        {"a peer hello of 50 bytes", 4, {.hello = helloWith([](Bytes& payload) { payload.push_back(0); })}, 1},
        {"a peer hello whose QUIC-ready byte is 2", 4, {.hello = helloWith([](Bytes& payload) { payload[16] = 2; })},
         1},
        {"a confirmation with one challenge byte changed",
         4,
         {.confirmation =
              [](Bytes sessionHello) {
                  // Byte 30 lies behind the 17 bytes of epochs and ready flag, so it is byte 13 of
                  // the challenge, counted from 0. The length and the other fields stay valid.
                  sessionHello[30] ^= 0x01;
                  return sessionHello;
              }},
         2},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.label);
        relay = MemoryRelayPair();
        auto session = lostRelaySession(RelayRole::host);
        MemoryRelayPair replacement;

        auto replacing = replaceAgainst(session, replacement, example.epoch, example.peer);

        EXPECT_EQ(failureCaseOf<PairingError>([&] { loop.wait(replacing); }), PairingError::invalidProof);
        EXPECT_EQ(replacement.sent(replacementSide).size(), example.sent);
        EXPECT_EQ(onStrand(session, [](TraversalSession& self) { return self.snapshot().relayEpoch; }), 3u);
        EXPECT_FALSE(onStrand(session, [](TraversalSession& self) { return self.snapshot().relayAvailable; }));
        // The old pair was fresh for this case and nothing was sent on it before, so finding
        // exactly this message there proves that the wire was left alone.
        sendOnWire(session, Bytes{42});
        EXPECT_EQ(relay.sent(MemoryRelayPair::first), std::vector<Bytes>{Bytes{42}});
        session->lifetime->close();
    }
}

TEST_F(RelayRecovery, APeerThatNeverAnswersTimesTheReplacementOutAtItsDeadline) {
    auto session = lostRelaySession(RelayRole::host);
    MemoryRelayPair replacement;
    auto replacing =
        runtime::spawn(session->executor(), session->replaceRelay({replacement.end(replacementSide), 4}));
    // Both conditions matter. If the clock moved before the deadline was asleep, the deadline
    // would be counted from the later time and the 1 ms steps below would miss it.
    waitUntil([&] { return replacement.sent(replacementSide).size() == 1 && virtualClock.sleeperCount() == 1; },
              "the hello sent and the deadline asleep");

    // Stops one millisecond short to pin the deadline from below; the last millisecond then has to
    // end the replacement and close the new relay, with the epoch still 3.
    virtualClock.advance(TraversalTimings::relayReplacementDeadline - 1ms);
    EXPECT_FALSE(replacing.isFinished());
    EXPECT_FALSE(replacement.isClosed(replacementSide));
    virtualClock.advance(1ms);

    EXPECT_EQ(failureCaseOf<PeerTLSError>([&] { loop.wait(replacing); }), PeerTLSError::timedOut);
    EXPECT_TRUE(replacement.isClosed(replacementSide));
    EXPECT_EQ(onStrand(session, [](TraversalSession& self) { return self.snapshot().relayEpoch; }), 3u);
}

// Recovery needs three things at once: a lost relay, a recoverable session and a reconnect
// operation. Each case takes away one and keeps the other two, so each condition is shown to block
// by itself.
TEST_F(RelayRecovery, ASignalIsIgnoredUnlessARecoverableSessionLostItsRelayAndCanReconnect) {
    struct Case {
        const char* label;
        bool relayAvailable;
        bool recoverable;
        bool canReconnect;
    };
    const std::vector<Case> cases = {
        {"the relay still works", true, true, true},
        {"the session is not recoverable", false, false, true},
        {"no reconnect operation", false, true, false},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.label);
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto reconnect = example.canReconnect ? failingReconnect(calls, peerTLSClosed()) : ReconnectRelay{};
        auto session = keyedSession(RelayRole::host, reconnect);
        onStrand(session, [&example](TraversalSession& self) {
            stateOf(self).relayAvailable = example.relayAvailable;
            stateOf(self).recoverable = example.recoverable;
        });
        auto mailbox = onStrand(session, [](TraversalSession& self) { return stateOf(self).reliableRelay; });
        const Bytes pending{1};
        // A sender waiting in the mailbox tells an ignored signal from a relay given up: giving up
        // fails the sender with closed, ignoring leaves it waiting.
        auto waitingSender = runtime::spawn(loop.executor(), mailbox->write(pending));
        auto recovery = runtime::spawn(session->executor(), session->runRelayRecovery());

        // The loop takes the signal before it sees the stream end.
        onStrand(session, [](TraversalSession& self) {
            stateOf(self).relayRecoverySignals.signal();
            stateOf(self).relayRecoverySignals.finish();
        });
        loop.wait(recovery);

        EXPECT_EQ(*calls, 0);
        EXPECT_FALSE(waitingSender.isFinished());
        session->lifetime->close();
        // Closing the session must release the sender, which otherwise would wait for a relay that
        // isn't coming.
        EXPECT_EQ(failureCaseOf<PeerTLSError>([&] { loop.wait(waitingSender); }), PeerTLSError::closed);
    }
}

// Runs the loop through all its attempts by waking each pause exactly when it is due. The fourth
// failure is followed by a pause as well, and the waiting sender fails only after that one has
// passed.
TEST_F(RelayRecovery, FourTransientFailuresPauseWithGrowingJitteredDelaysThenGiveTheRelayUpForGood) {
    // What a service that restarts, crashes or stands behind a proxy does to a re-attachment.
    struct Case {
        const char* label;
        std::exception_ptr error;
    };
    const std::vector<Case> cases = {
        {"the relay unavailable", std::make_exception_ptr(PeerTLSFailure(PeerTLSError::unavailable))},
        {"a TLS connection ended without close_notify",
         std::make_exception_ptr(boost::system::system_error(boost::asio::ssl::error::stream_truncated))},
        {"a refused connection",
         std::make_exception_ptr(boost::system::system_error(boost::asio::error::connection_refused))},
        {"an upgrade refused with 502 or 503",
         std::make_exception_ptr(boost::system::system_error(net::http::WebSocketError::notUpgraded))},
    };
    // (base + up to the jitter) × 2, 4, 8, then 8.
    const auto least = TraversalTimings::relayRetryBase;
    const auto most = TraversalTimings::relayRetryBase + TraversalTimings::relayRetryJitter;
    // The factor doubles from 2 and stops at 8, so the fourth pause has the same range as the
    // third instead of 16 times the base. The jitter is added before multiplying, which makes the
    // ranges widen with the factor.
    const std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> pauses = {
        {least * 2, most * 2}, {least * 4, most * 4}, {least * 8, most * 8}, {least * 8, most * 8}};
    for (const auto& example : cases) {
        SCOPED_TRACE(example.label);
        relay = MemoryRelayPair();
        RelayTunnelOutcomes outcomes;
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto session = lostRelaySession(RelayRole::host, failingReconnect(calls, example.error));
        auto mailbox = onStrand(session, [](TraversalSession& self) { return stateOf(self).reliableRelay; });
        const Bytes pending{1, 2, 3};
        auto waitingSender = runtime::spawn(loop.executor(), mailbox->write(pending));
        auto recovery = runtime::spawn(session->executor(), session->runRelayRecovery());
        signal(session, &TraversalSession::State::relayRecoverySignals);

        for (std::size_t attempt = 0; attempt < pauses.size(); ++attempt) {
            SCOPED_TRACE(::testing::Message() << "after attempt " << attempt + 1);
            // Attempt 0 waits for one call and one sleeper. The call count alone would be reached
            // before the pause is asleep, and nextDeadline might then have nothing to return. A
            // recovery that has ended stops the wait early, so the assertion below can report it.
            waitUntil(
                [&] {
                    return recovery.isFinished() || (*calls == int(attempt) + 1 && virtualClock.sleeperCount() == 1);
                },
                "a failed attempt pausing, or the recovery ended");
            ASSERT_FALSE(recovery.isFinished()) << "the recovery gave up";
            auto pause = *virtualClock.nextDeadline() - virtualClock.now();
            EXPECT_GE(pause, pauses[attempt].first);
            EXPECT_LE(pause, pauses[attempt].second);
            EXPECT_FALSE(waitingSender.isFinished());
            // Advancing by the measured pause wakes the loop at its deadline whatever jitter was
            // drawn.
            virtualClock.advance(pause);
        }

        EXPECT_EQ(failureCaseOf<PeerTLSError>([&] { loop.wait(waitingSender); }), PeerTLSError::closed);
        EXPECT_EQ(*calls, 4);
        EXPECT_EQ(outcomes.recorded(), std::vector<Outcome>(4, Outcome::failed));
        // Giving up the relay fails its senders but leaves the session open, which may still have
        // a direct carrier.
        EXPECT_FALSE(session->lifetime->isClosed());
        // Given up for good: the loop has ended, so no later signal reconnects.
        loop.wait(recovery);
        session->lifetime->close();
    }
}

TEST_F(RelayRecovery, AFailureThatNoRetryMendsGivesTheRelayUpAfterTheFirstAttempt) {
    // The session goes on over whatever direct carrier it has; only the relay
    // ending the relay session ends the session too.
    struct Case {
        const char* label;
        std::exception_ptr error;
        bool closesTheSession;
    };
    // The certificate case packs OpenSSL's library and reason codes into one number, the form in
    // which Asio's SSL category carries such errors, so the loop has to recognise it by that code.
    // Compare the truncated stream, also a TLS error, which is retried.
    const std::vector<Case> cases = {
        {"the relay refusing the re-attachment (4003)",
         std::make_exception_ptr(PairingFailure(PairingError::unauthorized)), false},
        {"a service certificate that verification refused",
         std::make_exception_ptr(boost::system::system_error(
             static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED)),
             boost::asio::error::get_ssl_category())),
         false},
        {"a replacement the peer did not prove", std::make_exception_ptr(PairingFailure(PairingError::invalidProof)),
         false},
        {"the relay ending the relay session (4000)",
         std::make_exception_ptr(RelaySessionEndedFailure(RelaySessionEnded::closed)), true},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.label);
        relay = MemoryRelayPair();
        RelayTunnelOutcomes outcomes;
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto session = lostRelaySession(RelayRole::controller, failingReconnect(calls, example.error));
        auto mailbox = onStrand(session, [](TraversalSession& self) { return stateOf(self).reliableRelay; });
        const Bytes pending{4, 5, 6};
        auto waitingSender = runtime::spawn(loop.executor(), mailbox->write(pending));
        auto recovery = runtime::spawn(session->executor(), session->runRelayRecovery());
        signal(session, &TraversalSession::State::relayRecoverySignals);

        // The clock is never advanced here, so a recovery that paused for a retry would not get
        // past this wait.
        loop.wait(recovery);

        EXPECT_EQ(*calls, 1);
        EXPECT_EQ(session->lifetime->isClosed(), example.closesTheSession);
        // The sender is released with the same error whether the session was closed or just its
        // relay given up.
        EXPECT_EQ(failureCaseOf<PeerTLSError>([&] { loop.wait(waitingSender); }), PeerTLSError::closed);
        EXPECT_EQ(virtualClock.sleeperCount(), 0u);
        EXPECT_EQ(outcomes.recorded(), std::vector<Outcome>{Outcome::failed});
        session->lifetime->close();
    }
}

TEST_F(RelayRecovery, ARecoveryWhoseFirstAttemptSucceedsReconnectsOnceAndWaitsForTheNextLoss) {
    MemoryRelayPair replacement;
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Returns the same relay and epoch 4 on each call. The pair is captured by value and still
    // shares its relay with the test's copy, on which the peer is played.
    auto reconnect = [calls, replacement]() -> asio::awaitable<TraversalRelayReplacement> {
        ++*calls;
        co_return TraversalRelayReplacement{replacement.end(replacementSide), 4};
    };
    auto session = lostRelaySession(RelayRole::host, reconnect);
    auto recovery = runtime::spawn(session->executor(), session->runRelayRecovery());
    signal(session, &TraversalSession::State::relayRecoverySignals);
    // The peer's hello may be injected before the recovery has called reconnect; it then waits on
    // the relay until the session reads it.
    playPeer(*session, replacement, 4, {}, [&] { return recovery.isFinished(); });

    waitUntil([&] { return onStrand(session, [](TraversalSession& self) { return self.snapshot().relayAvailable; }); },
              "the new relay installed");
    EXPECT_EQ(*calls, 1);
    EXPECT_EQ(onStrand(session, [](TraversalSession& self) { return self.snapshot().relayEpoch; }), 4u);
    EXPECT_FALSE(replacement.isClosed(replacementSide));
    // Success doesn't end the loop. It goes back to waiting for a signal, so a later loss can be
    // recovered too; TearDown closes the session.
    EXPECT_FALSE(recovery.isFinished());
}

TEST_F(RelayRecovery, TheRelayCarrierHandsEachSealedSegmentToTheMailboxAndEndsWhenTheMailboxCloses) {
    auto session = keyedSession(RelayRole::host);
    auto mailbox = onStrand(session, [](TraversalSession& self) { return stateOf(self).reliableRelay; });
    auto [byteStream, transmit] = transmitting(session);

    loop.run(byteStream->write(Bytes{1, 2, 3}));
    waitUntil([&] { return mailbox->hasPendingBytes(); }, "a packet in the mailbox");
    auto packet = mailbox->beginSending();
    ASSERT_TRUE(packet);
    // Bare, as the relay carries it: no length in front of the sealed segment.
    auto segment = peerKeysOf(*session).open(*packet, OpaqueRelayStream::maximumMessageSize);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->type, 5);
    // Reports the first packet as sent, so the mailbox is empty when it closes and the next write
    // is what meets the closed mailbox.
    mailbox->finishSending();
    mailbox->close();
    // Gives the transmit task another segment to hand over. The mailbox refuses it, and that is
    // what lets the wait below return.
    loop.run(byteStream->write(Bytes{4}));

    loop.wait(transmit);
    byteStream->close();
}

TEST_F(RelayRecovery, AFailedRelaySendLosesTheRelayOfTheEpochCurrentThen) {
    auto session = keyedSession(RelayRole::host);
    auto mailbox = onStrand(session, [](TraversalSession& self) { return stateOf(self).reliableRelay; });
    auto [byteStream, transmit] = transmitting(session);
    // Closed before anything is written, so the very first hand-over fails. The transmit task must
    // then mark the relay unavailable and close it, not just stop.
    mailbox->close();

    loop.run(byteStream->write(Bytes{1, 2, 3}));

    loop.wait(transmit);
    EXPECT_FALSE(onStrand(session, [](TraversalSession& self) { return self.snapshot().relayAvailable; }));
    EXPECT_TRUE(relay.isClosed(MemoryRelayPair::first));
    byteStream->close();
}

// The host keeps its QUIC connection only if both ends are ready at the same epoch. The controller
// leaves the decision to the host even when the epochs differ, so the two ends don't both restart.
TEST_F(RelayRecovery, OnlyTheHostRestartsQUICAndOnlyWhenTheEndsDisagreeAboutIt) {
    struct Case {
        const char* label;
        RelayRole role;
        bool ownReady;
        std::uint64_t ownEpoch;
        bool peerReady;
        std::uint64_t peerEpoch;
        bool restarts;
    };
    const std::vector<Case> cases = {
        {"host, both ready at the same epoch", RelayRole::host, true, 2, true, 2, false},
        {"host, the peer at another epoch", RelayRole::host, true, 2, true, 1, true},
        {"host, the peer not ready", RelayRole::host, true, 2, false, 2, true},
        {"host, itself not ready", RelayRole::host, false, 2, true, 2, true},
        {"controller, the peer at another epoch", RelayRole::controller, true, 2, true, 1, false},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.label);
        relay = MemoryRelayPair();
        auto session = lostRelaySession(example.role);
        onStrand(session, [&example](TraversalSession& self) {
            stateOf(self).quicReady = example.ownReady;
            stateOf(self).quicEpoch = example.ownEpoch;
        });
        ScriptedPeer peer{.hello = [&example](std::uint64_t epoch) {
            return Hello::make(epoch, example.peerEpoch, example.peerReady).encode();
        }};

        // The peer follows the handshake faithfully and varies just its QUIC fields, so the
        // replacement succeeds in each case and the wait must not throw.
        loop.wait(replaceAgainst(session, MemoryRelayPair(), 4, peer));

        // A restart drops the ready generation and tells the peer of the lost epoch.
        auto notice = onStrand(session, [](TraversalSession& self) { return stateOf(self).directFailureNotice; });
        EXPECT_EQ(notice.has_value(), example.restarts);
        // Ready survives only where it was set and no restart happened. The controller at epoch 2
        // with a peer at 1 therefore stays ready, while the host in the same position does not.
        EXPECT_EQ(onStrand(session, [](TraversalSession& self) { return self.snapshot().quicReady; }),
                  example.ownReady && !example.restarts);
        session->lifetime->close();
    }
}

// Runs two complete sessions with traffic in both directions while their relay is replaced.
// Comparing digests of what was sent and received catches a lost, repeated or reordered byte
// without keeping the data.
TEST(RelayRecoveryBetweenSessions, BytesArriveExactlyOnceAndInOrderAcrossARelayReplacement) {
    constexpr std::uint64_t transferLength = std::uint64_t(4) << 20;
    TraversalSessionEnds ends;
    // Both ends take their reconnect operation from this one object, which also counts the
    // reconnects of each role.
    ReplacementRelays replacements;
    auto hostConfiguration = loopbackTraversalConfiguration(true);
    hostConfiguration.reconnectRelay = replacements.reconnect(RelayRole::host);
    auto controllerConfiguration = loopbackTraversalConfiguration(true);
    controllerConfiguration.reconnectRelay = replacements.reconnect(RelayRole::controller);
    auto pair = startTunnelPair(ends, std::move(hostConfiguration), std::move(controllerConfiguration));
    TestLoop loop;

    // The first relay breaks a third of the way into the transfer.
    std::atomic<bool> broken = false;
    auto breakRelay = [&](std::uint64_t received) {
        // With 4,194,304 bytes to transfer, the break comes at the first report of 1,398,101 or
        // more. The length is tested first, so the flag isn't set by an earlier report, and the
        // exchange makes later reports leave the relay alone.
        if (received >= transferLength / 3 && !broken.exchange(true)) pair->relay.close(MemoryRelayPair::first);
    };
    auto hostSends = runtime::spawn(loop.executor(), sendPattern(pair->hostStream, transferLength));
    auto controllerSends = runtime::spawn(loop.executor(), sendPattern(pair->controllerStream, transferLength));
    auto controllerReceives =
        runtime::spawn(loop.executor(), receiveDigest(pair->controllerStream, transferLength, breakRelay));
    auto hostReceives = runtime::spawn(loop.executor(), receiveDigest(pair->hostStream, transferLength));

    EXPECT_EQ(loop.wait(hostSends), loop.wait(controllerReceives));
    EXPECT_EQ(loop.wait(controllerSends), loop.wait(hostReceives));
    // Guards against a transfer that finished without the relay ever being broken, where matching
    // digests would prove nothing about recovery.
    EXPECT_TRUE(broken);
    // One side of the relay was closed, yet both ends must notice the loss and reconnect, and once
    // each: a second reconnect would mean that the first replacement did not hold.
    EXPECT_EQ(replacements.reconnects(RelayRole::host), 1u);
    EXPECT_EQ(replacements.reconnects(RelayRole::controller), 1u);
    EXPECT_FALSE(pair->host->lifetime->isClosed());
    EXPECT_FALSE(pair->controller->lifetime->isClosed());
}

}  // namespace
}  // namespace vantely::testing
