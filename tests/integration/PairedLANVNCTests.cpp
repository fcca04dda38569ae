// The paired local-network route in front of a real VNC server: the iPad's
// dial over TLS 1.3 on loopback, admitted by the host and its gateway (whose
// policy comes from the service stand-in), bridged
// to a loopback port where vncsnapshot takes the same picture as from Xvnc
// directly; and a high-performance peer, which gets only the gateway's
// marker and never reaches Xvnc.

#include <gtest/gtest.h>

#include <string>

#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "tests/integration/VNCStandInGatewayTest.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;

class PairedLANVNC : public testing::VNCStandInGatewayTest {
protected:
    testing::ServedPairedListener paired;

    void SetUp() override {
        VNCStandInGatewayTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Always on: the start refreshes the policy from the stand-in, and fails unless it answers.
        loop.run(gateway->start());
        paired.start(loop, testing::loopbackPairedHost(
                               pairing.owner,
                               [group = *admitted]() -> awaitable<VerifiedDeviceGroup> { co_return group.verify(); },
                               HostAccessClock::live()));
    }

    void TearDown() override {
        paired.stop(loop, gateway.get());
        VNCStandInGatewayTest::TearDown();
    }

    /// The worker's part: takes the next admitted peer and has the gateway serve it.
    void serveNext() { ASSERT_TRUE(paired.serveNext(loop, *gateway)) << "the listener finished"; }

    /// The iPad claimant's paired client, dialling this host on loopback.
    PairedLANConnectionClient client() {
        return testing::loopbackPairedClient(pairing.claimant, pairing.group(pairing.claimant),
                                             paired.endpoint(), HostAccessClock::live());
    }
};

TEST_F(PairedLANVNC, AViewerThroughThePairedRouteSeesWhatItSeesDirectly) {
    std::string direct = directPicture();
    ASSERT_FALSE(direct.empty()) << "vncsnapshot (package vncsnapshot) failed against Xvnc itself";

    const auto& genesis = pairing.genesis.payload;
    auto connecting = runtime::spawn(loop.executor(), client().connect(genesis.groupID, genesis.hostID));
    serveNext();
    GatewayByteStream stream = loop.wait(connecting);
    std::string tunnelled = pictureThrough(stream);
    EXPECT_FALSE(tunnelled.empty());
    EXPECT_TRUE(tunnelled == direct) << "the pictures differ";
}

TEST_F(PairedLANVNC, AHighPerformancePeerGetsTheMarkerAndNeverReachesTheServer) {
    // Loopback is no local-network path, so the host refuses a high-performance
    // hello there; the gateway is served directly over a loopback connection.
    Controller peer = connect(Bytes(32, 0xC3), /*localHighPerformance=*/true);
    authenticate(peer);
    EXPECT_EQ(loop.run(peer.stream.receiveExactly(8)), bytesOf("VNLHP001"));
    EXPECT_EQ(testing::establishedTo(vncPort), "") << "no connection to Xvnc";

    loop.run(peer.stream.sendChunk(bytesOf("x"), GatewayWritePermit::unrestricted()));
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.wait(peer.serving); }), GatewayError::invalidFrame);
    EXPECT_EQ(testing::establishedTo(vncPort), "");
    peer.pair.close();
}

}  // namespace
}  // namespace vantely
