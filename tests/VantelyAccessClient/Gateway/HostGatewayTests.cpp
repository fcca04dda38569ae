// The host gateway end to end on loopback TCP: a paired controller proves
// itself and reaches the Screen Sharing server, a high-performance peer gets
// its marker, and refused or late peers leave nothing behind.

#include <gtest/gtest.h>

#include <string>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "tests/VantelyAccessClient/Gateway/HostGatewayTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class HostGatewayConnections : public testing::HostGatewayTest {
protected:
    std::optional<GatewayError> gatewayFailure(const runtime::Task<void>& task) {
        return testing::failureCaseOf<GatewayError>([&] { loop.wait(task); });
    }
    /// Waits until `count` connections are registered and not closed.
    void awaitConnections(std::int64_t count) {
        // serve only spawns a task, so a peer is registered some time after it returns; polling
        // bridges that gap.
        waitUntil([&] { return policyWork().connectionCount == count; }, "connections registered");
    }
};

TEST_F(HostGatewayConnections, AdmitsAPairedControllerAndRelaysItsSessionToTheServer) {
    auto freshness = run(gateway->start());
    // The helper has already read the 12 banner bytes, so the next bytes the controller receives
    // are those the test sends from the server.
    auto [peer, serving, server] = relayedPeer();

    run(peer.controllerEnd.sendChunk(bytesOf("client init"), GatewayWritePermit::unrestricted()));
    EXPECT_EQ(run(gatewayStreamOver(server).receiveExactly(11)), bytesOf("client init"));
    run(server->send(bytesOf("framebuffer")));
    EXPECT_EQ(run(peer.controllerEnd.receiveExactly(11)), bytesOf("framebuffer"));
    EXPECT_EQ(native->starts, 1);
    // The peer's stream must end by the lease's deadline: the policy's freshness.
    ASSERT_FALSE(peer.deadlines->empty());
    EXPECT_EQ(peer.deadlines->back(), freshness);

    peer.pair.near->close();
    // Would rethrow a failure of the task, so this also checks that an admitted peer hanging up
    // counts as a normal end.
    loop.wait(serving);
    EXPECT_EQ(policyWork().connectionCount, 0);
}

// No Screen Sharing connection is readied here. The count of prepares is checked both after the
// marker and after the stray byte, which shows that the connector is not called at either point.
TEST_F(HostGatewayConnections, AHighPerformancePeerGetsOnlyTheMarkerAndEndsOnAnyByte) {
    run(gateway->start());
    Peer peer = connectPeer();
    auto serving = serve(peer, /*localHighPerformance=*/true);
    authenticate(peer);

    EXPECT_EQ(run(peer.controllerEnd.receiveExactly(8)), bytesOf("VNLHP001"));
    EXPECT_EQ(native->prepares, 0);
    run(peer.controllerEnd.sendChunk(bytesOf("x"), GatewayWritePermit::unrestricted()));
    EXPECT_EQ(gatewayFailure(serving), GatewayError::invalidFrame);
    EXPECT_EQ(native->prepares, 0);
}

TEST_F(HostGatewayConnections, AServerWithoutAnRFBBannerForwardsNothing) {
    run(gateway->start());
    auto server = readyServer();
    // Twelve bytes, exactly as long as the RFB banner, so the refusal comes from the content and
    // not from a read that is still short.
    run(server->send(bytesOf("HTTP/1.1 400")));
    Peer peer = connectPeer();
    auto serving = serve(peer);
    authenticate(peer);

    EXPECT_EQ(gatewayFailure(serving), GatewayError::nativeUnavailable);
    EXPECT_TRUE(endsWithoutMoreBytes(peer));
}

TEST_F(HostGatewayConnections, TheNinthPeerIsClosedBeforeAnyFrameAndTheOthersStay) {
    run(gateway->start());
    std::vector<Peer> peers;
    std::vector<runtime::Task<void>> serving;
    for (std::size_t index = 0; index < HostGateway::connectionLimit; ++index) {
        peers.push_back(connectPeer());
        serving.push_back(serve(peers.back()));
    }
    // All eight must hold their places before the ninth dials; otherwise the ninth could be
    // registered ahead of one of them and be admitted.
    awaitConnections(8);
    Peer ninth = connectPeer();
    EXPECT_EQ(gatewayFailure(serve(ninth)), GatewayError::capacity);
    EXPECT_TRUE(endsWithoutMoreBytes(ninth));
    EXPECT_EQ(policyWork().connectionCount, 8);

    // Once one ends, the next peer is taken.
    peers.front().pair.near->close();
    // This peer leaves without having sent a proof, so its task ends with a failure, unlike the
    // hang-up of an admitted session.
    EXPECT_NE(runtime::testing::failureOf(loop, serving.front()), nullptr);
    // The place is free only once the closed connection is no longer counted; dialling earlier
    // could run into the limit again.
    awaitConnections(7);
    Peer next = connectPeer();
    serving.push_back(serve(next));
    authenticate(next);
    run(gateway->stop());
    // Covers nine tasks: the seven still waiting for a proof, the newcomer, and the first one,
    // whose failure is simply read a second time.
    for (const auto& task : serving) EXPECT_NE(runtime::testing::failureOf(loop, task), nullptr);
}

TEST_F(HostGatewayConnections, AHandshakePastTenSecondsEndsAndItsChallengeIsGone) {
    run(gateway->start());
    Peer peer = connectPeer();
    auto serving = serve(peer);
    // Reading the offer shows that the handshake has issued its challenge before the clock moves.
    // The peer then stays silent, so the advance by the whole limit is what ends it.
    auto offer = run(receiveFramedJSON<HostAccessOffer>(peer.controllerEnd));
    clocks.advance(GatewayTimings::handshakeLimit);

    EXPECT_EQ(gatewayFailure(serving), GatewayError::handshakeTimedOut);
    // The proof has the right signer and the right channel, so its refusal shows that the
    // challenge itself is gone.
    EXPECT_EQ(proofFailure(proofOf(offer), channel), PairingError::unauthorized);
    EXPECT_EQ(policyWork().connectionCount, 0);
}

TEST_F(HostGatewayConnections, ClosingTheAdmissionEndsAWaitingHandshakeAndDiscardsItsChallenge) {
    run(gateway->start());
    Peer peer = connectPeer();
    auto serving = serve(peer);
    auto offer = run(receiveFramedJSON<HostAccessOffer>(peer.controllerEnd));
    // The peer has its offer but has not answered, so admission closes while the gateway is
    // waiting for the proof.
    gateway->closeAdmission();

    EXPECT_NE(runtime::testing::failureOf(loop, serving), nullptr);
    EXPECT_TRUE(endsWithoutMoreBytes(peer));
    EXPECT_EQ(proofFailure(proofOf(offer), channel), PairingError::unauthorized);
    EXPECT_FALSE(policyWork().isOpen);
    EXPECT_EQ(gatewayFailure(serve(connectPeer())), GatewayError::closed);
}

TEST_F(HostGatewayConnections, CancellingAServingTaskClosesThePeerAndStillCleansUp) {
    run(gateway->start());
    Peer peer = connectPeer();
    auto serving = serve(peer);
    auto offer = run(receiveFramedJSON<HostAccessOffer>(peer.controllerEnd));
    serving.cancel();

    EXPECT_TRUE(runtime::testing::endsAborted(loop, serving));
    EXPECT_TRUE(endsWithoutMoreBytes(peer));
    // The task can report its abort before the cleanup is through, so the proof is tried
    // repeatedly until the challenge is gone.
    waitUntil([&] { return proofFailure(proofOf(offer), channel) == PairingError::unauthorized; },
              "the cancelled connection's challenge is discarded");
    EXPECT_EQ(policyWork().connectionCount, 0);
}

// The two ends differ: a stopped gateway can be started again, while after shutdown even start
// fails with closed. TearDown then calls shutdown a second time, so repeating it must do no harm.
TEST_F(HostGatewayConnections, ServeAfterStopOrShutdownClosesTheStream) {
    run(gateway->start());
    run(gateway->stop());
    Peer afterStop = connectPeer();
    EXPECT_EQ(gatewayFailure(serve(afterStop)), GatewayError::closed);
    EXPECT_TRUE(endsWithoutMoreBytes(afterStop));

    run(gateway->start());
    run(gateway->shutdown());
    EXPECT_EQ(gatewayFailure(serve(connectPeer())), GatewayError::closed);
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { run(gateway->start()); }), GatewayError::closed);
}

}  // namespace
}  // namespace vantely
