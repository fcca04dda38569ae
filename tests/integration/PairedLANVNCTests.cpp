// The paired local-network route in front of a real VNC server: the iPad's
// dial over TLS 1.3 on loopback, admitted by the host and its gateway (whose
// policy comes from the service stand-in), bridged
// to a loopback port where vncsnapshot takes the same picture as from Xvnc
// directly; and a high-performance peer, which gets only the gateway's
// marker and never reaches Xvnc.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "tests/integration/StandInGatewayTest.hpp"
#include "tests/integration/VNCServer.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class PairedLANVNC : public testing::StandInGatewayTest {
protected:
    testing::TemporaryDirectory directory;
    std::uint16_t vncPort = testing::freeLoopbackPort();
    std::optional<testing::VNCServer> vnc;
    std::optional<PairedLANHost> host;
    std::optional<PreparedAfterLoginListener> listener;
    std::vector<runtime::Task<void>> serving;

    std::uint16_t screenSharingPort() const override { return vncPort; }

    void SetUp() override {
        if (auto reason = testing::startXvnc(vnc, vncPort, directory)) GTEST_SKIP() << *reason;
        StandInGatewayTest::SetUp();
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
        StandInGatewayTest::TearDown();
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

    /// vncsnapshot's picture of the server at `port`; empty when it failed.
    /// Raw encoding: with Xvnc's other encodings it waits for an update that never comes.
    std::string snapshot(std::uint16_t port, const std::string& name) {
        std::string file = directory.file(name);
        testing::BackgroundProcess viewer({"vncsnapshot", "-quiet", "-allowblank", "-encodings", "raw",
                                           "127.0.0.1::" + std::to_string(port), file});
        if (viewer.finish() != 0) return {};
        return contentsOf(file);
    }
};

/// Accepts one viewer on `listener` and relays it with `stream` until either ends.
awaitable<void> bridgeOneViewer(std::shared_ptr<net::TCPLoopbackListener> listener, GatewayByteStream stream) {
    auto accepting = listener->accept();
    std::shared_ptr<net::TCPConnection> viewer = co_await std::move(accepting);
    auto diagnostics = std::make_shared<GatewayStreamDiagnostics>(UUID::random(), runtime::ContinuousClock::now(),
                                                                  [](const AccessDiagnosticEvent&) {});
    GatewayByteStream viewerStream = testing::gatewayStreamOver(viewer);
    auto bridging = bridgeGatewayStreams(diagnostics, stream, viewerStream, GatewayWritePermit::unrestricted(),
                                         [stream, viewerStream] {
                                             stream.close();
                                             viewerStream.close();
                                         });
    co_await std::move(bridging);
}

TEST_F(PairedLANVNC, AViewerThroughThePairedRouteSeesWhatItSeesDirectly) {
    std::string direct = snapshot(vncPort, "direct.jpg");
    ASSERT_FALSE(direct.empty()) << "vncsnapshot (package vncsnapshot) failed against Xvnc itself";

    const auto& genesis = pairing.genesis.payload;
    auto connecting = runtime::spawn(loop.executor(), client().connect(genesis.groupID, genesis.hostID));
    serveNext();
    GatewayByteStream stream = loop.wait(connecting);
    auto listener = std::make_shared<net::TCPLoopbackListener>(loop.executor());
    auto bridge = runtime::spawn(loop.executor(), bridgeOneViewer(listener, stream));

    std::string tunnelled = snapshot(listener->port(), "tunnelled.jpg");
    EXPECT_FALSE(tunnelled.empty());
    EXPECT_TRUE(tunnelled == direct) << "the pictures differ";
    stream.close();
    try {
        loop.wait(bridge);
    } catch (...) {
    }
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
