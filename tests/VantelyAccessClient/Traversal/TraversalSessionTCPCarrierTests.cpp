// A traversal session's TCP carrier between two real sessions: attached on
// loopback TLS, it takes the byte stream over and outlasts the listener's
// short authorization; a newer one replaces it; its end leaves the session on
// the relay; a frame that does not open ends the session; and the host's
// judgement of the requests it must refuse.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalCarrierFrame.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/Traversal/TCPCarrierSessions.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {

namespace attachment = TraversalTCPAttachment;
using namespace std::chrono_literals;

/// How long the host's listener authorizes a connection no handler took over.
constexpr auto listenerAuthorization = 10s;

// 8 MiB, 8,388,608 bytes. The first test also uses it as the least count of direct bytes the
// controller must report.
constexpr std::uint64_t sessionTransferLength = std::uint64_t(8) << 20;

using TraversalSessionTCPCarrier = TCPCarrierSessions;

bool isClosed(const std::shared_ptr<PeerTLSConnection>& connection) {
    return connection->phase() == PeerTLSConnection::Phase::closed;
}

/// Sends `length` pattern bytes from one session's stream to the other's and
/// compares what arrived.
void expectExactTransfer(TestLoop& loop, const OpaqueRelayStream& from, const OpaqueRelayStream& to,
                         std::uint64_t length) {
    // Both tasks are spawned before either is waited for, so the receiver can drain the stream
    // while the sender fills it. Waiting for the sender first could stall once a transfer exceeds
    // what the path buffers.
    auto sending = runtime::spawn(loop.executor(), sendPattern(from, length));
    auto receiving = runtime::spawn(loop.executor(), receiveDigest(to, length));
    EXPECT_EQ(loop.wait(sending), loop.wait(receiving));
}

TEST_F(TraversalSessionTCPCarrier, AnAttachedCarrierTakesTheStreamOverAndItsBytesStayExact) {
    // The order matters: both ends must have moved to TCP before the first byte is sent, or part
    // of the transfer could still travel over the relay and the direct count checked at the end
    // would fall short.
    startSessions();
    attachBoth(1);
    waitUntil([&] { return carriesOverTCP(host) && carriesOverTCP(controller); }, "both ends on the TCP carrier");
    expectExactTransfer(loop, controllerStream, hostStream, sessionTransferLength);
    expectExactTransfer(loop, hostStream, controllerStream, sessionTransferLength);
    EXPECT_EQ(inspectSession(host, [](TraversalSession& self) { return self.snapshot().tcpEpoch; }), 1u);
    // Equal digests alone would also hold if the relay had carried everything. The counter shows
    // otherwise: of the 8 MiB sent each way, at least one transfer's length must be counted as
    // direct.
    EXPECT_GE(
        inspectSession(controller, [](TraversalSession& self) { return stateOf(self).byteStream->byteCounters(); })
            .directBytes,
        sessionTransferLength);
}

// The listener closes a connection 10 s after its handshake unless a handler
// authorizes it for longer; the host's session does so when it takes the
// connection over as its carrier. The transfer after the listener's deadline
// is small: the carriers' probes run on the real clock, and a long one could
// hold an answer back past their silence limit on a loaded machine.
TEST_F(TraversalSessionTCPCarrier, AnAttachedCarrierOutlastsTheListenersTenSecondAuthorization) {
    startSessions();
    auto connections = attachBoth(1);
    waitUntil([&] { return carriesOverTCP(host) && carriesOverTCP(controller); }, "both ends on the TCP carrier");
    // The jump of one hour and ten seconds passes the listener's deadline without any real
    // waiting. It comes after the wait for both carriers, so the takeover has already happened
    // when the deadline passes.
    virtualClock.advance(listenerAuthorization + 1h);
    EXPECT_TRUE(connections.host->checkUsable());
    expectExactTransfer(loop, hostStream, controllerStream, 64 << 10);
    // Checked again after the transfer, since a close caused by the jump could arrive late. The
    // epochs must still be 1 as well: a dropped carrier would read 0, and the small transfer could
    // then have passed over the relay unnoticed.
    EXPECT_FALSE(isClosed(connections.host));
    EXPECT_EQ(carrierEpoch(host), 1u);
    EXPECT_EQ(carrierEpoch(controller), 1u);
}

TEST_F(TraversalSessionTCPCarrier, ANewerCarrierReplacesTheOlderWhoseEndThenChangesNothing) {
    startSessions();
    auto first = attachBoth(1);
    waitUntil([&] { return carriesOverTCP(controller); }, "the first carrier measured");
    // Epoch 2 is above the 1 in use, which is what lets the second carrier replace the first.
    auto second = attachBoth(2);
    // Both ends of the old connection must be closed before the epochs are read. The end of the
    // first carrier must not be taken for the end of the current one: if it were, the epoch would
    // fall back to 0 instead of staying 2.
    waitUntil([&] { return isClosed(first.controller) && isClosed(first.host); }, "the first connection closed");
    EXPECT_EQ(carrierEpoch(host), 2u);
    EXPECT_EQ(carrierEpoch(controller), 2u);
    EXPECT_FALSE(isClosed(second.controller));
    EXPECT_FALSE(host->lifetime->isClosed());
    EXPECT_FALSE(controller->lifetime->isClosed());
    waitUntil([&] { return carriesOverTCP(host) && carriesOverTCP(controller); }, "the second carrier measured");
    expectExactTransfer(loop, hostStream, controllerStream, sessionTransferLength);
}

TEST_F(TraversalSessionTCPCarrier, ASessionThatCannotTakeACarrierClosesTheConnectionAtOnce) {
    startSessions();
    // The relay pair is a temporary, but the stream's functions share ownership of its state, so
    // the session's wire stays valid after this statement.
    auto unstarted = ends.session(RelayRole::controller, MemoryRelayPair().end(MemoryRelayPair::second),
                                  loopbackTraversalConfiguration(true));
    struct Case {
        const char* label;
        std::function<std::shared_ptr<TraversalSession>()> session;
    };
    // Sessions are produced by functions so that the controller is closed only when its case is
    // reached, not while the table is built.
    const std::vector<Case> cases = {
        {"a session never started", [&] { return unstarted; }},
        {"a closed session",
         [&] {
             controller->lifetime->close();
             return controller;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto session = c.session();
        auto connections = connect();
        installAt(session, connections.controller, 1);
        // Read without waiting: the connection must already be closed when installAt returns, and
        // no epoch may have been recorded.
        EXPECT_TRUE(isClosed(connections.controller));
        EXPECT_EQ(carrierEpoch(session), 0u);
    }
    // The test made this session itself, outside startSessions, so it also ends its lifetime.
    unstarted->lifetime->close();
}

TEST_F(TraversalSessionTCPCarrier, ACarrierThatEndsLeavesTheSessionOnTheRelayAndReportsIt) {
    startSessions();
    auto connections = attachBoth(1);
    waitUntil([&] { return carriesOverTCP(controller); }, "the carrier measured");
    // Taken once the carrier is measured and before it ends, so a higher count later shows a path
    // report made in between.
    const int reportsBefore = controllerPaths->load();
    // Only the host's side is closed here. The controller has to notice the end through the
    // connection, and both epochs must return to 0.
    connections.host->close();
    waitUntil([&] { return carrierEpoch(controller) == 0 && carrierEpoch(host) == 0; }, "both carriers dropped");
    // A round trip time kept from the lost carrier would describe a path that no longer exists, so
    // it must be empty.
    EXPECT_FALSE(inspectSession(controller, [](TraversalSession& self) { return self.snapshot().tcpRTT.has_value(); }));
    EXPECT_EQ(inspectSession(controller, [](TraversalSession& self) { return self.snapshot().carrier; }),
              TraversalSession::Carrier::relay);
    EXPECT_GT(controllerPaths->load(), reportsBefore);
    EXPECT_FALSE(controller->lifetime->isClosed());
    // The same streams carry another 1 MiB, which shows that losing the carrier did not break the
    // byte stream.
    expectExactTransfer(loop, controllerStream, hostStream, 1 << 20);
}

TEST_F(TraversalSessionTCPCarrier, AFrameThatDoesNotOpenClosesTheWholeSession) {
    startSessions();
    auto connections = connect();
    attach(connections, 1);
    // Only the controller takes the connection as its carrier. The host's side stays with the
    // test, which can then write bytes of its own choosing to it.
    installAt(controller, connections.controller, 1);
    auto rawHost = connections.host->gatewayStream();
    loop.run([&]() {
        // The 40 bytes are framed correctly, so the controller reads a whole frame and fails only
        // when it tries to open the contents.
        return rawHost.sendChunk(TraversalCarrierFrame::framed(Bytes(40, 0x56)), GatewayWritePermit::unrestricted());
    });
    // Unlike a connection that merely ends, which leaves the session on the relay, this closes the
    // session's lifetime.
    waitUntil([&] { return controller->lifetime->isClosed(); }, "the session closed");
    EXPECT_TRUE(isClosed(connections.controller));
    waitUntil([&] { return carrierEpoch(controller) == 0; }, "the carrier let go");
}

TEST_F(TraversalSessionTCPCarrier, TheHostRefusesAStaleForeignOrMisboundRequestAndAcceptsAnyNewerEpoch) {
    startSessions();
    constexpr std::uint64_t current = 5;
    // The epoch is set directly, with no carrier behind it, so the cases are judged against 5
    // without five attachments first.
    inspectSession(host, [](TraversalSession& self) { stateOf(self).tcpEpoch = current; });
    struct Case {
        const char* label;
        /// The request made on `connections` after `challenge`.
        std::function<attachment::Request(const CarrierConnections&, const Bytes& challenge)> request;
        std::optional<PairingError> refusal;
    };
    // Builds requests that are right in everything but, where intended, the epoch. The epoch is
    // captured by value because the returned function runs after this call has ended.
    auto madeFor = [&](std::uint64_t epoch) {
        return [this, epoch](const CarrierConnections& connections, const Bytes& challenge) {
            return attachment::makeRequest(*connections.controller, controllerKeys, sessionID, epoch, challenge);
        };
    };
    // The order matters, because the host's epoch carries over between cases. Each refusal must
    // leave it at 5, so 6 stays new enough and those requests fail for their own fault. The
    // accepted case comes last: it raises the epoch to 2^53 - 1, after which 6 would be refused as
    // stale.
    const std::vector<Case> cases = {
        {"the epoch the host holds", madeFor(current), PairingError::invalidProof},
        {"the epoch 2^53", madeFor(attachment::epochLimit), PairingError::invalidProof},
        {"another session",
         [&](const CarrierConnections& connections, const Bytes& challenge) {
             return attachment::makeRequest(*connections.controller, controllerKeys, UUID::random(), current + 1,
                                            challenge);
         },
         PairingError::invalidProof},
        {"a proof made on another TLS connection",
         [&](const CarrierConnections&, const Bytes& challenge) {
             // Keys, session, epoch and challenge are all the right ones; only the connection the
             // proof was made on differs from the one presented to the host.
             auto other = connect();
             auto request =
                 attachment::makeRequest(*other.controller, controllerKeys, sessionID, current + 1, challenge);
             other.controller->close();
             other.host->close();
             return request;
         },
         PairingError::invalidProof},
        {"a proof sealed as an answer",
         [&](const CarrierConnections& connections, const Bytes& challenge) {
             // The payload is correct for this connection and challenge. Only the type it is
             // sealed under is wrong, so an answer cannot be passed back as a request.
             Bytes payload = attachment::proofPayload(*connections.controller, sessionID, current + 1, challenge);
             return attachment::Request{sessionID, current + 1, controllerKeys.seal(attachment::answerType, payload)};
         },
         PairingError::invalidProof},
        {"the largest epoch below 2^53", madeFor(attachment::epochLimit - 1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto connections = connect();
        // Each case has its own challenge, and the same bytes go into the request and to the host,
        // so a mismatch there is never the reason for a refusal.
        Bytes challenge = attachment::makeChallenge();
        auto request = c.request(connections, challenge);
        auto refusal = failureCaseOf<PairingError>([&] {
            inspectSession(host, [&](TraversalSession& self) {
                return self.attachTCPCarrier(connections.host, request, challenge);
            });
        });
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(inspectSession(host, [](TraversalSession& self) { return self.snapshot().tcpEpoch; }),
                  c.refusal ? current : request.epoch);
        // The listener admits few connections of one peer at a time.
        if (!c.refusal) continue;
        // An accepted connection is left open, since the host now holds it as its carrier; closing
        // it would let the epoch fall to 0 before the final check.
        connections.controller->close();
        connections.host->close();
    }
    EXPECT_EQ(carrierEpoch(host), attachment::epochLimit - 1);
}

TEST_F(TraversalSessionTCPCarrier, AHostSessionThatCannotRecoverRefusesEveryAttachment) {
    startSessions(false);
    auto connections = connect();
    Bytes challenge = attachment::makeChallenge();
    // The request is valid in itself: the right connection, keys and session, and epoch 1 above
    // the host's 0. The refusal therefore comes from the session's state.
    auto request = attachment::makeRequest(*connections.controller, controllerKeys, sessionID, 1, challenge);
    auto refusal = failureCaseOf<PairingError>([&] {
        inspectSession(host, [&](TraversalSession& self) {
            return self.attachTCPCarrier(connections.host, request, challenge);
        });
    });
    EXPECT_EQ(refusal, PairingError::invalidProof);
    EXPECT_EQ(carrierEpoch(host), 0u);
}

TEST_F(TraversalSessionTCPCarrier, AHostTunnelHandsAnAttachmentToItsSession) {
    auto pair = startTunnelPair(ends, loopbackTraversalConfiguration(true), loopbackTraversalConfiguration(true),
                                /*recordsRelay=*/false);
    // The keys exist once the pair has started, and they belong to this pair's sessions. The
    // controller's side of the exchange below must use them.
    controllerKeys =
        *inspectSession(pair->controllerSession, [](TraversalSession& self) { return stateOf(self).authentication; });
    auto connections = connect();
    // The two sides run at once because they talk to each other over the connection; waiting for
    // one before spawning the other would leave it without a partner. The captured locals outlive
    // the coroutine, as the test waits for it below.
    auto hostSide = runtime::spawn(loop.executor(), [&]() -> runtime::asio::awaitable<void> {
        auto reading = readAttachmentRequest(connections.host);
        HostAttachmentRequest read = co_await std::move(reading);
        auto attaching = pair->host->attachTCPCarrier(connections.host, read.request, read.challenge);
        co_await std::move(attaching);
    });
    auto controllerSide =
        runtime::spawn(loop.executor(), attachAsController(connections.controller, controllerKeys, sessionID, 1));
    loop.wait(hostSide);
    loop.wait(controllerSide);
    EXPECT_EQ(carrierEpoch(pair->hostSession), 1u);
}

}  // namespace
}  // namespace vantely::testing
