// The Screen Sharing server as the program meets it: Xvnc on 127.0.0.1:5900
// in a network namespace of the test process's own, reached through
// LoopbackRFBConnection's connector with the real service checks and the
// consent front: a viewer through the host gateway sees what it sees
// directly, and the readiness inspection tells each kind of server apart.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeSharingReadiness.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsent.hpp"
#include "tests/integration/VNCStandInGatewayTest.hpp"
#include "tests/support/FreshProcessNetwork.hpp"
#include "tests/support/PrintingPeer.hpp"

namespace vantely {
namespace {

using Guest = NativeSharingReadiness::Guest;
using Verification = NativeSharingReadiness::Verification;

/// The host gateway of the stand-in suite, reaching Xvnc on 5900 through the connector.
class HostGatewayOverConnector : public testing::VNCStandInGatewayTest {
public:
    HostGatewayOverConnector() { vncPort = NativeScreenSharingProbe::defaultPort; }
    void TestBody() override {}

    void viewerSeesWhatItSeesDirectly() {
        SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            const std::string direct = directPicture();
            EXPECT_FALSE(direct.empty()) << "vncsnapshot (package vncsnapshot) failed against Xvnc itself";
            loop.run(gateway->startOnDemand());
            Controller controller = connect(Bytes(32, 0xB2));
            authenticate(controller);
            const std::string tunnelled = pictureThrough(controller.stream);
            EXPECT_FALSE(tunnelled.empty());
            EXPECT_TRUE(tunnelled == direct) << "the pictures differ";
            end(controller);
        }
        TearDown();
    }

protected:
    NativeScreenSharingConnector screenSharing() override { return LoopbackRFBConnection::connector(); }
};

TEST(NativeScreenSharingServer, AViewerThroughTheHostGatewaySeesWhatItSeesDirectly) {
    testing::inFreshProcessNetwork([] { HostGatewayOverConnector().viewerSeesWhatItSeesDirectly(); });
}

/// A server on 5900 that answers with an RFB banner and then only listens:
/// no VNC server. It prints what each connection sends and when it ends.
std::vector<std::string> silentBannerServer() {
    return {"python3", "-c",
            "import socket, threading\n"
            "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "s.bind(('127.0.0.1', 5900)); s.listen(8)\n"
            "print('port 5900', flush=True)\n"
            "def serve(c):\n"
            "    c.sendall(b'RFB 003.008\\n')\n"
            "    try:\n"
            "        while data := c.recv(4096): print('received', data.hex(), flush=True)\n"
            "    except OSError:\n"
            "        pass\n"
            "    print('ended', flush=True)\n"
            "while True:\n"
            "    c, _ = s.accept(); threading.Thread(target=serve, args=(c,)).start()\n"};
}

TEST(NativeScreenSharingServer, TheReadinessInspectionTellsTheServersApart) {
    testing::inFreshProcessNetwork([] {
        testing::TemporaryDirectory directory;
        // The front looks for the VNC password here: absent unless a row writes it.
        auto consent = ScreenSharingConsent::install({nullptr, directory.file("passwd")});
        runtime::testing::TestLoop loop;
        auto inspect = [&] { return loop.run(NativeSharingReadiness::inspect(true)); };

        EXPECT_EQ(inspect(), (NativeSharingReadiness{NativeScreenSharingStatus::notDetected, Guest::serviceUnavailable,
                                                     Verification::unchecked, std::nullopt}))
            << "nothing listens";
        {
            std::optional<testing::XvncServer> vnc;
            ASSERT_EQ(testing::startXvnc(vnc, NativeScreenSharingProbe::defaultPort, directory), std::nullopt);
            EXPECT_EQ(inspect(), (NativeSharingReadiness{NativeScreenSharingStatus::listenerDetected, Guest::available,
                                                         Verification::verified, true}))
                << "Xvnc without a password: the front offers consent";
        }
        {
            ASSERT_TRUE(testing::writeVNCPasswordFile(directory.file("server-passwd"), "pass-word"));
            std::optional<testing::XvncServer> vnc;
            testing::XvncOptions options;
            options.port = NativeScreenSharingProbe::defaultPort;
            options.passwordFile = directory.file("server-passwd");
            ASSERT_EQ(testing::startXvnc(vnc, options, directory), std::nullopt);
            EXPECT_EQ(inspect(), (NativeSharingReadiness{NativeScreenSharingStatus::listenerDetected,
                                                         Guest::requestsDisabled, Verification::verified, false}))
                << "Xvnc with a password the front does not have";
        }
        {
            testing::PrintingPeer impostor(directory, "banner", silentBannerServer());
            EXPECT_EQ(inspect(), (NativeSharingReadiness{NativeScreenSharingStatus::listenerDetected, Guest::unverified,
                                                         Verification::unverified, std::nullopt}))
                << "a python3 program is no VNC server";
            // The banner probe's connection and the checked one, both ended without a byte sent.
            impostor.awaitLine("ended", 1);
            EXPECT_EQ(impostor.lines("received"), std::vector<std::string>{}) << "nothing reached the impostor";
        }
        {
            std::optional<testing::XvncServer> vnc;
            testing::XvncOptions options;
            options.port = NativeScreenSharingProbe::defaultPort;
            options.runAsUID = 65534;
            ASSERT_EQ(testing::startXvnc(vnc, options, directory), std::nullopt);
            EXPECT_EQ(inspect(), (NativeSharingReadiness{NativeScreenSharingStatus::listenerDetected, Guest::unverified,
                                                         Verification::unverified, std::nullopt}))
                << "Xvnc of another user";
        }
    });
}

}  // namespace
}  // namespace vantely
