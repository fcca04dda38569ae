// The paired local-network route in front of a real VNC server: the iPad's
// dial over TLS 1.3 on loopback, admitted by the host and its gateway, bridged
// to a loopback port where vncsnapshot takes the same picture as from Xvnc
// directly; and a high-performance peer, which gets only the gateway's
// marker and never reaches Xvnc.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Platform/Net/TCPConnection.hpp"
#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "tests/VantelyAccessClient/LocalNetwork/PairedLANTesting.hpp"
#include "tests/integration/VNCServer.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

/// Connections established to `port` on loopback, as the kernel lists them.
std::string establishedTo(std::uint16_t port) {
    return testing::runProcess({"ss", "-Htn", "state", "established", "dst", "127.0.0.1:" + std::to_string(port)})
        .output;
}

class PairedLANVNC : public testing::PairedLANRouteTest {
protected:
    testing::TemporaryDirectory directory;
    std::uint16_t vncPort = testing::freeLoopbackPort();
    std::optional<testing::VNCServer> vnc;

    void SetUp() override {
        auto display = testing::freeDisplay();
        if (!display) GTEST_SKIP() << "no free X display number between :40 and :99 for Xvnc";
        vnc.emplace(*display, vncPort, directory.file("Xvnc.log"));
        if (!vnc->waitUntilListening())
            GTEST_SKIP() << "Xvnc could not start on :" << *display << ": " << directory.read("Xvnc.log");
        PairedLANRouteTest::SetUp();
    }

    /// A loopback connection to Xvnc, made when the gateway prepares it:
    /// connecting to a listening loopback port does not wait.
    NativeScreenSharingConnector screenSharing() override {
        return {[executor = loop.executor(), port = vncPort] {
            net::TCPConnection::Socket socket(runtime::asio::make_strand(executor));
            socket.connect({runtime::asio::ip::address_v4::loopback(), port});
            return PreparedNativeScreenSharing{testing::gatewayStreamOver(net::TCPConnection::adopt(std::move(socket))),
                                               [] {}};
        }};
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

    auto connecting = runtime::spawn(loop.executor(), client().connect(group.groupID(), group.hostID));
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
    Peer peer = connectPeer();
    serving.push_back(serve(peer, /*localHighPerformance=*/true));
    authenticate(peer);
    EXPECT_EQ(run(peer.controllerEnd.receiveExactly(8)), bytesOf("VNLHP001"));
    EXPECT_EQ(establishedTo(vncPort), "") << "no connection to Xvnc";

    run(peer.controllerEnd.sendChunk(bytesOf("x"), GatewayWritePermit::unrestricted()));
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.wait(serving.back()); }), GatewayError::invalidFrame);
    EXPECT_EQ(establishedTo(vncPort), "");
    peer.pair.close();
}

}  // namespace
}  // namespace vantely
