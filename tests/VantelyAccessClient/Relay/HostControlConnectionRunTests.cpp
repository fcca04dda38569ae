// A registered control connection running against a scripted service end
// (tests/support/control_peer.py), its ticks on a virtual clock.

#include <gtest/gtest.h>

#include <future>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Base64.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessClient/Relay/HostControlTimings.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::ControlPeer;
using testing::failureOf;
using testing::HostControlHarness;

// The same second the harness gives the connection as wall time, so the expiries built from it lie
// ahead by exactly the seconds written.
constexpr std::int64_t now = HostControlHarness::fixedNow;
// Uses the longest lease a registration accepts, so that tests moving the clock by a minute or two
// do not run into its end.
const std::vector<std::string> registration{"challenge", "registration", "ready:86400"};

// Wraps one event case in HostControlEvent and encodes it as the canonical JSON of a binary
// message, so a test can have the service send any event, including one out of turn.
template <class Case>
std::string eventStep(const Case& event) {
    return "send-base64:" + base64Encode(viewOf(coding::canonicalJSON(HostControlEvent{event})));
}

class HostControlRun : public ::testing::Test {
protected:
    /// The registration, then `steps`.
    std::vector<std::string> registered(const std::vector<std::string>& steps) const {
        auto all = registration;
        all.insert(all.end(), steps.begin(), steps.end());
        return all;
    }

    // Returns once the handshake has succeeded, with nobody running the connection yet. A failed
    // handshake throws out of here and ends the test.
    std::shared_ptr<HostControlConnection> registeredConnection(const ControlPeer& peer) {
        auto connection = host_.connect(peer);
        host_.start(connection);
        return connection;
    }

    // Issued at the harness's fixed time with a fresh nonce, so two requests for the same
    // operation still differ. The caller signs the result.
    RendezvousRequest requestOf(RendezvousRequest::Operation operation) const {
        return RendezvousRequest{host_.route(), host_.device().device, std::move(operation), now, UUID::random(),
                                 std::nullopt, std::nullopt};
    }

    // An allocation for the host's side of a session. The host's own device signs both requests
    // inside it, and its times lie 60 and 90 seconds after the fixed now.
    RelayAllocation offered(const UUID& sessionID) const {
        auto connect = host_.device().sign(requestOf(RendezvousRequest::Connect{sessionID}));
        auto heartbeat = host_.device().sign(requestOf(RendezvousRequest::Heartbeat{host_.leaseID, 1, {}}));
        return RelayAllocation{connect,        HostPresence{heartbeat, host_.leaseID, now + 90},
                               sessionID,      RelayRole::host,
                               Bytes(32, 7),   1,
                               now + 60,       0,
                               std::nullopt,   1};
    }

    testing::TemporaryDirectory directory_;
    HostControlHarness host_;
};

TEST_F(HostControlRun, AMessageTheServiceMayNotSendEndsTheRunAndCloses) {
    // Correctly signed, for the right lease and with the first sequence number, yet never sent by
    // the connection. The only thing wrong with its acknowledgement is that no heartbeat is in
    // flight, as the harness has no candidates to advertise.
    auto unsent = host_.device().sign(requestOf(RendezvousRequest::Heartbeat{host_.leaseID, 1, {}}));
    // Names the right lease and a valid expiry, so it is refused only because the handshake is
    // already over.
    HostControlEvent::Ready ready{host_.leaseID, now + 60, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    struct Case {
        const char* label;
        std::string step;
        std::string failure;
        /// What the service sees: the closing handshake, or only the socket closing.
        std::string closing = "closed 1001";
    };
    // While running, a message of a wrong size, too large or empty, is a capacity failure, whereas
    // the handshake calls an oversized challenge an invalid proof. Unknown text and events out of
    // turn are invalid proof, and sixteen bytes that are no JSON fail in decoding. Only the
    // message over the read limit ends without a closing handshake.
    const Case cases[] = {
        {"a binary message of 32769 bytes", "send-bytes:32769", "PairingError.capacity", "closed 1006"},
        {"an empty binary message", "send-bytes:0", "PairingError.capacity"},
        {"a pong one character off", "send-text:vantely-control-pong-v2", "PairingError.invalidProof"},
        {"the ping text", "send-text:vantely-control-ping-v1", "PairingError.invalidProof"},
        {"ready after the handshake", eventStep(ready), "PairingError.invalidProof"},
        {"an acknowledgement of nothing sent",
         eventStep(HostControlEvent::Published{HostPresence{unsent, host_.leaseID, now + 90}}),
         "PairingError.invalidProof"},
        {"a binary message that is no JSON", "send-bytes:16", "decoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ControlPeer peer(directory_, registered({c.step, "wait-close"}));
        auto connection = registeredConnection(peer);
        auto running = host_.run(connection);
        EXPECT_EQ(failureOf([&] { host_.awaitEnd(running); }), c.failure);
        EXPECT_EQ(peer.awaitLine("closed"), c.closing);
    }
}

TEST_F(HostControlRun, NinetySecondsOfSilenceAtATickEndTheRun) {
    // The peer reports the next message it gets but answers nothing, so the ready message is the
    // last the connection hears.
    ControlPeer peer(directory_, registered({"receive", "wait-close"}));
    auto connection = registeredConnection(peer);
    auto running = host_.run(connection);
    // Waits until the run has set its tick. Moving the clock earlier would make the tick fall due
    // later than the test expects.
    host_.awaitOnlySleeper(HostControlTimings::pingInterval);
    host_.clock.advance(HostControlTimings::pingInterval);
    // 60 s of silence: the ping still goes out.
    EXPECT_EQ(peer.awaitLine("received"), "received text vantely-control-ping-v1");
    // Silence is judged at ticks, not by a timer of its own. The 90 s limit passes between the
    // ticks at 60 s and 120 s, so the run ends at the second one.
    host_.awaitOnlySleeper(HostControlTimings::pingInterval);
    host_.clock.advance(HostControlTimings::pingInterval);
    EXPECT_EQ(failureOf([&] { host_.awaitEnd(running); }), "PeerTLSError.timedOut");
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1001");
}

TEST_F(HostControlRun, ATickAfterTheLeaseEndsTheRun) {
    // The lease ends at 30 s but the run notices at its first tick, at 60 s. Silence cannot be the
    // cause, since 60 s is below its limit. The harness's wall time stands still, so it is the
    // virtual clock that shows the lease is over.
    ControlPeer peer(directory_, {"challenge", "registration", "ready:30", "receive"});
    auto connection = registeredConnection(peer);
    auto running = host_.run(connection);
    host_.awaitOnlySleeper(HostControlTimings::pingInterval);
    host_.clock.advance(HostControlTimings::pingInterval);
    EXPECT_EQ(failureOf([&] { host_.awaitEnd(running); }), "PeerTLSError.timedOut");
    // No ping went out: the first thing the service sees is the close.
    EXPECT_EQ(peer.awaitAnyLine({"received", "closed"}), "closed 1001");
}

TEST_F(HostControlRun, AHeartbeatLeftUnacknowledgedForNinetySecondsEndsTheRunThoughPongsArrive) {
    const UUID sessionID = UUID::random();
    // Without a candidate the connection would have no heartbeat to send. Set before connecting,
    // so the first heartbeat already carries it.
    host_.candidates.set({{"198.20.0.10", 50000}});
    // The service takes the heartbeat and never acknowledges it, yet answers
    // the ping and offers a relay session, so it never falls silent.
    ControlPeer peer(directory_, registered({"heartbeat", "pong", eventStep(HostControlEvent::Offer{offered(sessionID)}),
                                             "receive"}));
    auto connection = registeredConnection(peer);
    auto running = host_.run(connection);
    EXPECT_EQ(peer.awaitLine("heartbeat"), "heartbeat 1 1");
    host_.awaitOnlySleeper(HostControlTimings::pingInterval);
    host_.clock.advance(HostControlTimings::pingInterval);
    EXPECT_EQ(peer.awaitLine("pinged"), "pinged True");
    // The offer came after the pong: both have been handled.
    EXPECT_EQ(host_.awaitOffer(1).sessionID, sessionID);
    // At the second tick the last message is only 60 s old, so silence does not end the run. The
    // heartbeat, sent at the start, has then been in flight for 120 s, past its 90 s.
    host_.awaitOnlySleeper(HostControlTimings::pingInterval);
    host_.clock.advance(HostControlTimings::pingInterval);
    EXPECT_EQ(peer.awaitAnyLine({"received", "closed"}), "closed 1001");
    // The connection has already closed itself by now. This close must not replace the reason, so
    // the run still ends with timedOut rather than closed.
    connection->close();
    EXPECT_EQ(failureOf([&] { host_.awaitEnd(running); }), "PeerTLSError.timedOut");
}

TEST_F(HostControlRun, WhereTheServiceObservesSourcesTheFirstHeartbeatWaitsForARoundOfObservations) {
    const DirectSourcePlan plan{"127.0.0.1", {50000, 50001}};
    host_.candidates.set({{"198.20.0.10", 50000}});
    // The plans and the observer are handed over when the connection is created, so both are set
    // before connecting.
    host_.sourcePlans = [plan] { return std::vector<DirectSourcePlan>{plan}; };
    std::promise<DirectSourcePlan> observed;
    // Reports the plan it was asked for, then fails. The co_return after the throw is never
    // reached, but it makes the lambda a coroutine, so the failure arises when the result is
    // awaited and not when the observer is called. The promise takes one value only, which fits a
    // single plan tried in a single round.
    host_.observeSource = [&observed](DirectSourcePlan asked) -> runtime::asio::awaitable<DirectSourceObservation> {
        observed.set_value(std::move(asked));
        throw PeerTLSFailure(PeerTLSError::unavailable);
        co_return DirectSourceObservation{};
    };
    // The "sources" part of ready tells the connection that this service observes sources. Without
    // it the first heartbeat would not wait at all.
    ControlPeer peer(directory_, {"challenge", "registration", "ready:86400:sources", "heartbeat", "wait-close"});
    auto connection = registeredConnection(peer);
    auto running = host_.run(connection);
    EXPECT_EQ(observed.get_future().get(), plan);
    // The round observed nothing, and the discovery will not try again within
    // 15 s: the heartbeat goes out without waiting out its 0.75 s.
    EXPECT_EQ(peer.awaitLine("heartbeat"), "heartbeat 1 1");
    // The failed observation leaves its entry in the diagnostics, which shows that the round
    // really took place.
    ASSERT_EQ(connection->sourceObservationDiagnostics().size(), 1u);
    connection->close();
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1001");
    // The run ends because of the close, not because a limit ran out.
    EXPECT_NE(failureOf([&] { host_.awaitEnd(running); }), "PeerTLSError.timedOut");
}

TEST_F(HostControlRun, TheHostIsPresentOnceItsFirstHeartbeatIsAcknowledgedAndNotWhenTheConnectionClosesFirst) {
    host_.candidates.set({{"198.20.0.10", 50000}});
    ControlPeer acknowledging(directory_, registered({"heartbeat:publish", "wait-close"}));
    auto connection = registeredConnection(acknowledging);
    // Starts waiting before the run does, so at this point no heartbeat has been sent and the host
    // cannot be present yet.
    auto presence = runtime::spawn(host_.thread.executor(), connection->present());
    auto running = host_.run(connection);
    EXPECT_EQ(failureOf([&] { host_.awaitEnd(presence); }), "nothing");
    connection->close();
    EXPECT_EQ(acknowledging.awaitLine("closed"), "closed 1001");

    ControlPeer silent(directory_, registered({"heartbeat", "wait-close"}));
    auto unacknowledged = registeredConnection(silent);
    auto absence = runtime::spawn(host_.thread.executor(), unacknowledged->present());
    auto silentRun = host_.run(unacknowledged);
    EXPECT_EQ(silent.awaitLine("heartbeat"), "heartbeat 1 1");
    // The service has the heartbeat, but sending it is not enough: only the acknowledgement makes
    // the host present.
    EXPECT_FALSE(absence.isFinished());
    // Closing has to release whoever still waits for the presence, with a failure instead of
    // leaving them suspended.
    unacknowledged->close();
    EXPECT_EQ(failureOf([&] { host_.awaitEnd(absence); }), "PeerTLSError.closed");
}

TEST_F(HostControlRun, AnEventTheFullQueueDropsClosesTheConnection) {
    // The offer comes first, so the run is held up in its handler before the refreshes arrive.
    auto steps = registered({eventStep(HostControlEvent::Offer{offered(UUID::random())})});
    const std::string refresh = eventStep(HostControlEvent::Refresh{});
    // Eight more than the queue holds. With the handler blocked nothing drains the queue, so some
    // refresh finds it full.
    steps.insert(steps.end(), HostControlConnection::eventBufferLimit + 8, refresh);
    steps.push_back("wait-close");
    ControlPeer peer(directory_, steps);
    auto connection = registeredConnection(peer);
    // The owner is still busy with the offer while the service's refreshes pile up.
    runtime::Clock clock = host_.clock.clock();
    // The handler sleeps an hour on a virtual clock that this test never advances, so it can end
    // only by being cancelled. It keeps its own copy of the clock handle.
    auto running = host_.run(connection, [clock](RelayAllocation) -> runtime::asio::awaitable<void> {
        auto busy = clock.sleep(std::chrono::hours(1));
        co_await std::move(busy);
    });
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1001");
    EXPECT_NE(failureOf([&] { host_.awaitEnd(running); }), "nothing");
}

TEST_F(HostControlRun, DroppingTheLastReferenceCloses) {
    ControlPeer peer(directory_, registered({"wait-close"}));
    // The returned pointer is the only one the test holds. The close arrives only if nothing
    // inside the connection still keeps it alive after the handshake.
    registeredConnection(peer).reset();
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1001");
}

TEST_F(HostControlRun, ClosingTwiceClosesOnceWithGoingAway) {
    ControlPeer peer(directory_, registered({"wait-close"}));
    auto connection = registeredConnection(peer);
    auto running = host_.run(connection);
    connection->close();
    connection->close();
    // The close may meet the run at different points, so it may end normally, as closed, or with
    // the socket's own error. A time-out or a cancellation would be wrong, and the ending is
    // printed when the check fails.
    auto ending = failureOf([&] { host_.awaitEnd(running); });
    EXPECT_TRUE(ending == "nothing" || ending == "PeerTLSError.closed" || ending.rfind("system:", 0) == 0) << ending;
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1001");
    // A closed connection cannot be run again.
    EXPECT_EQ(failureOf([&] { host_.awaitEnd(host_.run(connection)); }), "PeerTLSError.closed");
}

TEST_F(HostControlRun, CancellingTheRunnerClosesTheConnection) {
    ControlPeer peer(directory_, registered({"wait-close"}));
    auto connection = registeredConnection(peer);
    auto running = host_.run(connection);
    // Makes sure the run is under way and sleeping until its tick, so the cancellation interrupts
    // a running connection and not a task that has not begun.
    host_.awaitOnlySleeper(HostControlTimings::pingInterval);
    running.cancel();
    EXPECT_NE(failureOf([&] { host_.awaitEnd(running); }), "nothing");
    EXPECT_EQ(peer.awaitLine("closed").rfind("closed ", 0), 0u);
    EXPECT_EQ(failureOf([&] { host_.start(connection); }), "PeerTLSError.closed");
}

TEST_F(HostControlRun, ASecondRunIsOnlyRefusedWhileASecondStartCloses) {
    ControlPeer peer(directory_, registered({"wait-close"}));
    auto connection = registeredConnection(peer);
    auto running = host_.run(connection);
    // The first run must hold the connection before the second one asks for it. Otherwise either
    // of them could be the one refused.
    host_.awaitOnlySleeper(HostControlTimings::pingInterval);
    EXPECT_EQ(failureOf([&] { host_.awaitEnd(host_.run(connection)); }), "PeerTLSError.closed");
    // The refusal leaves the first run and the connection untouched.
    EXPECT_FALSE(running.isFinished());
    // A second start fails with the same error but also closes the connection, which ends the
    // first run as well.
    EXPECT_EQ(failureOf([&] { host_.start(connection); }), "PeerTLSError.closed");
    // The first run ends through the close, so it must not look as if its task had been cancelled.
    EXPECT_NE(failureOf([&] { host_.awaitEnd(running); }), "cancelled");
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1001");
}

}  // namespace
}  // namespace vantely
