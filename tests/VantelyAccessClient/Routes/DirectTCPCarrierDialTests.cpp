// The controller's dial of a TCP stream carrier against a real host listener
// on loopback: end to end into two real sessions, the challenges and answers
// it refuses, a path that stops being current, two attempts in flight, the
// 3 s limit on a virtual clock, and a session that cannot take a carrier.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Routes/DirectTCPCarrierDial.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/VantelyAccessClient/Routes/DirectPathLeaseRecord.hpp"
#include "tests/VantelyAccessClient/Traversal/TCPCarrierSessions.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;
namespace attachment = TraversalTCPAttachment;
using namespace std::chrono_literals;

// Adds the controller's dial to the sessions and listener of the base fixture and gives the test
// both ends of it: dialHost() returns the controller's task, handedConnection() the host's
// connection. On that connection the test either attaches the real host session or plays the host
// itself, sending a challenge, reading the request and sending a sealed answer.
class DirectTCPCarrierDial : public TCPCarrierSessions {
protected:
    /// The controller's dial to the host's listener, as a task.
    runtime::Task<void> dialHost(const std::shared_ptr<DirectPathLeaseRecord>& record,
                                 PairedLANPeerRequest::IdentityProvider identity = nullptr) {
        // Without an identity of its own the dial uses the controller's, the one its session
        // expects.
        if (!identity) identity = identityOf(controllerIdentity);
        return runtime::spawn(loop.executor(), connectTCPCarrier(controller, "127.0.0.1", listenerPort(),
                                                                 std::move(identity), record->policy()));
    }

    /// The host's end of the `count`th connection the listener handed over.
    std::shared_ptr<PeerTLSConnection> handedConnection(std::size_t count) {
        // `count` starts at 1 and includes the connections of earlier dials in the same test, so a
        // test that dials repeatedly must keep counting up.
        waitUntil([&] { return handed.entries().size() >= count; }, "a connection handed over");
        return handed.entries()[count - 1].connection;
    }

    static PairedLANPeerRequest::IdentityProvider identityOf(PeerTLSIdentity identity) {
        // The coroutine reads `identity` from the lambda object, so the provider has to live until
        // the awaitable it returned has finished.
        return [identity]() -> asio::awaitable<PeerTLSIdentity> { co_return identity; };
    }

    /// What a dial that failed failed with.
    std::string failureOfDial(const runtime::Task<void>& dial) {
        // Waits for the dial to end. A dial that succeeded gives "nothing", so a missing failure
        // shows up as a plain string mismatch.
        try {
            loop.wait(dial);
        } catch (...) {
            return failureName(std::current_exception());
        }
        return "nothing";
    }
};

TEST_F(DirectTCPCarrierDial, AttachesACarrierThatBothSessionsUseByteExactAndThatHoldsItsLease) {
    startSessions();
    auto record = DirectPathLeaseRecord::make();
    auto dial = dialHost(record);
    // Runs beside the dial because each side waits for frames from the other; waiting for the dial
    // first would never end.
    auto hostSide = runtime::spawn(loop.executor(), attachToHostSession(host, handedConnection(1)));
    loop.wait(hostSide);
    loop.wait(dial);

    EXPECT_EQ(carrierEpoch(controller), 1u);
    EXPECT_EQ(carrierEpoch(host), 1u);
    // An installed carrier need not carry traffic yet. Without this wait the transfers below could
    // still travel over the earlier path.
    waitUntil([&] { return carriesOverTCP(host) && carriesOverTCP(controller); }, "both ends on the TCP carrier");
    for (const auto& [from, to] : {std::pair{controllerStream, hostStream}, std::pair{hostStream, controllerStream}}) {
        // Each direction sends 8 << 20 = 8,388,608 bytes. Sender and receiver run together, as the
        // sender may have to wait until data is taken off the stream.
        auto sending = runtime::spawn(loop.executor(), sendPattern(from, 8 << 20));
        auto receiving = runtime::spawn(loop.executor(), receiveDigest(to, 8 << 20));
        EXPECT_EQ(loop.wait(sending), loop.wait(receiving));
    }
    // The lease belongs to the connection and must outlast the dial that acquired it; only closing
    // the session below lets it go.
    EXPECT_EQ(record->closed, 0);
    controller->lifetime->close();
    waitUntil([&] { return record->closed == 1; }, "the lease closed with the connection");
}

TEST_F(DirectTCPCarrierDial, RefusesAWrongChallengeOrAnswerAndAPathThatMovedAndClosesWhatItOpened) {
    startSessions();
    using Script = std::function<asio::awaitable<void>(std::shared_ptr<PeerTLSConnection>, DirectPathLeaseRecord&)>;
    // The host's side: a challenge of `length` bytes, then (for 32) the
    // request's answer sealed as `answerType`.
    auto host = [this](std::size_t length, std::uint8_t answerType, bool movesPath) -> Script {
        return [this, length, answerType, movesPath](std::shared_ptr<PeerTLSConnection> connection,
                                                     DirectPathLeaseRecord& record) -> asio::awaitable<void> {
            auto stream = connection->gatewayStream();
            Bytes challenge = randomBytes(length);
            auto challenging = attachment::writeFrame(challenge, stream);
            co_await std::move(challenging);
            // A challenge of the wrong length must be refused before any request is sent, so there
            // is nothing further to read.
            if (length != attachment::challengeLength) co_return;
            auto reading = attachment::readFrame(stream);
            auto request = attachment::decodeRequest(co_await std::move(reading));
            // Changed after the request has arrived and before the answer leaves. The answer is
            // valid, so only a check of the path at the end can fail this dial.
            if (movesPath) record.current = false;
            // The payload is right in every case that gets here; for the answer sealed as a proof,
            // the seal type is the only thing wrong.
            Bytes payload = attachment::proofPayload(*connection, sessionID, request.epoch, challenge);
            auto answering = attachment::writeFrame(hostKeys.seal(answerType, payload), stream);
            co_await std::move(answering);
        };
    };
    struct Case {
        const char* label;
        Script script;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"a 31-byte challenge", host(31, attachment::answerType, false), "PairingError.invalidProof"},
        {"a 33-byte challenge", host(33, attachment::answerType, false), "PairingError.invalidProof"},
        {"an answer sealed as a proof", host(32, attachment::proofType, false), "PairingError.invalidProof"},
        {"a path no longer current at the end", host(32, attachment::answerType, true), "PeerTLSError.closed"},
    };
    std::size_t connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto record = DirectPathLeaseRecord::make();
        auto dial = dialHost(record);
        // The number goes on across the cases because the listener's record keeps the earlier
        // connections.
        auto hosting = handedConnection(++connections);
        auto script = runtime::spawn(loop.executor(), c.script(hosting, *record));
        EXPECT_EQ(failureOfDial(dial), c.failure);
        // The script may succeed or fail, depending on when the controller closes the connection.
        // It is waited for because it uses `record` by reference, which ends with this round.
        std::ignore = failureOf(loop, script);
        EXPECT_EQ(record->closed, 1);
        // Epoch 0 means that no carrier was installed.
        EXPECT_EQ(carrierEpoch(controller), 0u);
        // The listener admits two connections of one peer at a time.
        hosting->close();
    }
}

TEST_F(DirectTCPCarrierDial, AnIdentityThatIsNotThisDevicesIsRefusedBeforeAnyDial) {
    startSessions();
    auto record = DirectPathLeaseRecord::make();
    auto dial = dialHost(record, identityOf(freshIdentity()));
    EXPECT_EQ(failureOfDial(dial), "PairingError.invalidProof");
    // The lease is acquired before the identity is checked, so it has to be closed again even
    // though no connection was opened.
    EXPECT_EQ(record->closed, 1);
    EXPECT_TRUE(handed.entries().empty());
}

TEST_F(DirectTCPCarrierDial, OfTwoAttemptsInFlightOnlyTheLaterEpochIsInstalled) {
    startSessions();
    // The host reads both requests before it answers either, the later first.
    auto first = DirectPathLeaseRecord::make();
    auto second = DirectPathLeaseRecord::make();
    auto earlierDial = dialHost(first);
    auto earlier = handedConnection(1);
    auto laterDial = dialHost(second);
    // Each dial starts only after the connection before it has arrived, which ties connection 1 to
    // the earlier attempt and connection 2 to the later one.
    auto later = handedConnection(2);
    auto exchange = [this](std::shared_ptr<PeerTLSConnection> connection) {
        return loop.run([this, connection]() -> asio::awaitable<std::pair<Bytes, attachment::Request>> {
            auto stream = connection->gatewayStream();
            Bytes challenge = attachment::makeChallenge();
            auto challenging = attachment::writeFrame(challenge, stream);
            co_await std::move(challenging);
            auto reading = attachment::readFrame(stream);
            auto request = attachment::decodeRequest(co_await std::move(reading));
            co_return std::pair{challenge, request};
        });
    };
    auto answer = [this](std::shared_ptr<PeerTLSConnection> connection, const Bytes& challenge,
                         const attachment::Request& request) {
        Bytes reply = attachment::answerRequest(*connection, request, challenge, hostView());
        loop.run([connection, reply]() -> asio::awaitable<void> {
            auto stream = connection->gatewayStream();
            auto answering = attachment::writeFrame(reply, stream);
            co_await std::move(answering);
        });
    };
    // Dialling and exchange both take the earlier attempt first, so it holds the lower epoch. Both
    // requests are now out and neither has its answer.
    auto [earlierChallenge, earlierRequest] = exchange(earlier);
    auto [laterChallenge, laterRequest] = exchange(later);
    EXPECT_LT(earlierRequest.epoch, laterRequest.epoch);
    answer(later, laterChallenge, laterRequest);
    loop.wait(laterDial);
    // This answer is valid for its own request, but a higher epoch is already installed, so the
    // attempt has to give way.
    answer(earlier, earlierChallenge, earlierRequest);
    EXPECT_EQ(failureOfDial(earlierDial), "PeerTLSError.closed");
    EXPECT_EQ(carrierEpoch(controller), laterRequest.epoch);
    // The attempt that lost closes its lease, while the winner's stays open with its carrier.
    EXPECT_EQ(first->closed, 1);
    EXPECT_EQ(second->closed, 0);
}

TEST_F(DirectTCPCarrierDial, AnAttemptNotDoneWithinItsLimitAfterItsConnectionWasMadeFails) {
    runtime::VirtualClock sessionClock;
    // Puts the controller on a clock the test moves, so the limit passes without real waiting.
    keyedController(sessionClock.clock());
    auto record = DirectPathLeaseRecord::make();
    auto dial = dialHost(record);
    // The host never sends its challenge.
    handedConnection(1);
    const auto began = sessionClock.now();
    // Each poll that finds the dial unfinished moves the clock by half a second, so a 3 s limit
    // takes at least six polls. Small steps also work if the attempt starts its timer only after
    // the first of them.
    waitUntil(
        [&] {
            if (dial.isFinished()) return true;
            sessionClock.advance(500ms);
            return false;
        },
        "the attempt ended");
    // Only a lower bound: the clock may move on a little before the dial is seen to have finished.
    EXPECT_GE(sessionClock.now() - began, TraversalTimings::tcpAttachmentLimit);
    EXPECT_NE(failureOfDial(dial), "nothing");
    EXPECT_EQ(record->closed, 1);
    // The session uses sessionClock, a local that ends with this test body and so before the
    // fixture's own members; it is closed while the clock still exists.
    controller->lifetime->close();
}

TEST_F(DirectTCPCarrierDial, ASessionThatCannotTakeACarrierFailsBeforeAnyLease) {
    startSessions();
    struct Case {
        const char* label;
        std::function<void(TraversalSession&)> prepare;
    };
    // Both cases work on the same controller, so the one that closes the session comes last.
    const std::vector<Case> cases = {
        {"epochs used up", [](TraversalSession& self) { stateOf(self).tcpEpoch = attachment::epochLimit - 1; }},
        {"a closed session", [](TraversalSession& self) { self.lifetime->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        inspectSession(controller, c.prepare);
        auto record = DirectPathLeaseRecord::make();
        EXPECT_EQ(failureOfDial(dialHost(record)), "PeerTLSError.closed");
        // Unlike a wrong identity, which costs a lease that is then closed, these states are
        // noticed before a lease is asked for.
        EXPECT_EQ(record->acquired, 0);
    }
}

}  // namespace
}  // namespace vantely::testing
