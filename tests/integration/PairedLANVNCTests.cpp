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
    std::optional<PairedLANHost> host;
    std::optional<PreparedAfterLoginListener> listener;
    std::vector<runtime::Task<void>> serving;

    void SetUp() override {
        VNCStandInGatewayTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Always on: the start refreshes the policy from the stand-in, and fails unless it answers.
        loop.run(gateway->start());
        host.emplace(testing::loopbackPairedHost(
            pairing.owner, [group = *admitted]() -> awaitable<VerifiedDeviceGroup> { co_return group.verify(); },
            HostAccessClock::live()));
        listener = host->preparedListener();
        loop.run(listener->start());
    }

    void TearDown() override {
        if (listener) listener->close();
        if (gateway) gateway->closeAdmission();
        for (const auto& task : serving) {
            task.cancel();
            try {
                loop.wait(task);
            } catch (...) {
            }
        }
        VNCStandInGatewayTest::TearDown();
    }

    /// The worker's part: takes the next admitted peer and has the gateway serve it.
    void serveNext() {
        std::optional<IncomingGatewayPeer> peer = loop.run(listener->next());
        ASSERT_TRUE(peer) << "the listener finished";
        serving.push_back(runtime::spawn(loop.executor(), gateway->serve(peer->stream, peer->identity)));
    }

    /// The iPad claimant's paired client, dialling this host on loopback.
    PairedLANConnectionClient client() {
        return testing::loopbackPairedClient(pairing.claimant, pairing.group(pairing.claimant),
                                             {"127.0.0.1", *host->boundPort()}, HostAccessClock::live());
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
