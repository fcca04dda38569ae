// The readiness probe and the consent relay against real peers: TigerVNC's
// Xvnc, which offers no guest consent, and the scripted consent server of
// tests/support/consent_server.py, which asks for it and then hands the
// session to that Xvnc, so a guest's framebuffer request is answered through
// the relay.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Net/TCPConnection.hpp"
#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "VantelyAccessClient/LocalNetwork/HandshakeDeadline.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeConsentRelay.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeGuestReadinessProbe.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/integration/VNCServer.hpp"
#include "tests/support/PrintingPeer.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using runtime::asio::ip::tcp;

/// consent_server.py with its options.
class ConsentServer : public testing::PrintingPeer {
public:
    ConsentServer(const testing::TemporaryDirectory& directory, std::vector<std::string> options)
        : PrintingPeer(directory, "consent-server", arguments(std::move(options))) {}

private:
    static std::vector<std::string> arguments(std::vector<std::string> options) {
        std::vector<std::string> argv{"/usr/bin/python3", testing::sourceDirectory() + "/tests/support/consent_server.py"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
};

class NativeGuestConsentPeer : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    testing::TemporaryDirectory directory;
    std::uint16_t vncPort = testing::freeLoopbackPort();
    std::optional<testing::VNCServer> vnc;
    const HostAccessClock clock = HostAccessClock::live();
    TemporaryGuestLease lease{UUID::random(), UUID::random(), testing::TestDevice::make("Guest").device,
                              std::make_shared<HostSessionAdmission>(
                                  HostSessionAdmission::State{false, clock.read(), clock.read().instant + 1h}, clock,
                                  nullptr)};

    void SetUp() override {
        auto display = testing::freeDisplay();
        if (!display) GTEST_SKIP() << "no free X display number between :40 and :99 for Xvnc";
        vnc.emplace(*display, vncPort, directory.file("Xvnc.log"));
        if (!vnc->waitUntilListening())
            GTEST_SKIP() << "Xvnc (package tigervnc-standalone-server) could not start on :" << *display << ": "
                         << directory.read("Xvnc.log");
    }

    GatewayByteStream connect(std::uint16_t port) {
        auto connecting = [port]() -> awaitable<std::shared_ptr<net::TCPConnection>> {
            auto executor = co_await runtime::asio::this_coro::executor;
            co_return co_await net::TCPConnection::connect(
                executor, tcp::endpoint(runtime::asio::ip::address_v4::loopback(), port));
        };
        return testing::gatewayStreamOver(loop.run(connecting));
    }
    PreparedNativeScreenSharing prepared(std::uint16_t port) { return {connect(port), [] {}}; }

    std::string consentServerOption() const { return "127.0.0.1:" + std::to_string(vncPort); }

    /// The guest's side of the opening up to the security result, as a viewer speaks it.
    Bytes guestOpening(const GatewayByteStream& guest) {
        auto send = [&](Bytes bytes) { loop.run(guest.sendChunk(std::move(bytes), GatewayWritePermit::unrestricted())); };
        auto read = [&](std::size_t count) { return loop.run(guest.receiveExactly(count)); };
        EXPECT_EQ(textOf(read(12)), "RFB 003.008\n");
        send(bytesOf("RFB 003.008\n"));
        EXPECT_EQ(read(2), (Bytes{0x01, 0x20}));
        send(Bytes{0x20});
        Bytes header = read(4);
        ByteReader reader(header);
        reader.readBigEndian<std::uint16_t>();
        const std::size_t keyLength = *reader.readBigEndian<std::uint16_t>();
        read(2 * keyLength);
        send(Bytes(keyLength + 128, 0x42));
        return read(4);
    }
    /// Negotiation under its 10-second race, then the consent wait of 120 seconds.
    awaitable<void> relayOpening(GatewayByteStream peer, GatewayByteStream native) {
        auto closeBoth = [peer, native] {
            peer.close();
            native.close();
        };
        auto negotiating = withHandshakeDeadline(clock, 10, closeBoth, negotiateNativeSecurity(peer, native, lease, false));
        NativeGuestProfile profile = co_await std::move(negotiating);
        auto consenting = awaitNativeConsent(native, peer, clock, clock.read().instant + 120s, closeBoth, lease, profile);
        co_await std::move(consenting);
    }
};

TEST_F(NativeGuestConsentPeer, XvncOffersNoGuestConsent) {
    EXPECT_FALSE(loop.run(NativeGuestReadinessProbe::guestConsentOffered(prepared(vncPort), clock, true)));
    EXPECT_EQ(testing::failureOf([&] {
                  loop.run(NativeGuestReadinessProbe::requireGuestConsent(prepared(vncPort), clock, false));
              }),
              "GatewayError.nativeUnavailable");
}

TEST_F(NativeGuestConsentPeer, AServerAskingForConsentIsReady) {
    ConsentServer server(directory, {"--vnc", consentServerOption()});
    EXPECT_TRUE(loop.run(NativeGuestReadinessProbe::guestConsentOffered(prepared(server.port()), clock, false)));
}

TEST_F(NativeGuestConsentPeer, AGuestGivenConsentReachesTheRealServerThroughTheRelay) {
    ConsentServer server(directory, {"--vnc", consentServerOption(), "--delay", "0.2"});
    auto guestLink = loop.run(testing::LoopbackTCPPair::open());
    GatewayByteStream peer = testing::gatewayStreamOver(guestLink.near);
    GatewayByteStream guest = testing::gatewayStreamOver(guestLink.far);
    GatewayByteStream native = connect(server.port());
    auto relaying = runtime::spawn(loop.executor(), relayOpening(peer, native));

    EXPECT_EQ(guestOpening(guest), Bytes(4, 0)) << "the local user accepted";
    loop.run(guest.sendChunk(Bytes{0x01}, GatewayWritePermit::unrestricted()));
    Bytes serverInit = loop.run(guest.receiveExactly(24));
    ByteReader reader(serverInit);
    const auto width = *reader.readBigEndian<std::uint16_t>();
    const auto height = *reader.readBigEndian<std::uint16_t>();
    reader.take(16);
    const auto nameLength = *reader.readBigEndian<std::uint32_t>();
    loop.run(guest.receiveExactly(nameLength));
    loop.wait(relaying);
    EXPECT_EQ(server.awaitLine("version"), "version RFB 003.008");
    EXPECT_EQ(server.awaitLine("choice"), "choice 32");
    EXPECT_EQ(server.awaitLine("client-init"), "client-init 01");

    auto diagnostics = std::make_shared<GatewayStreamDiagnostics>(UUID::random(), clock.read().instant,
                                                                  [](const AccessDiagnosticEvent&) {});
    auto bridging = runtime::spawn(loop.executor(), bridgeGatewayStreams(diagnostics, peer, native,
                                                                         GatewayWritePermit::admittedBy(lease.admission),
                                                                         [peer, native] {
                                                                             peer.close();
                                                                             native.close();
                                                                         }));
    // A FramebufferUpdateRequest (RFC 6143 7.5.3) for one pixel; the answer is
    // one raw rectangle (7.6.1, 7.7.1) of one 32-bit pixel, read whole so the
    // guest's hang-up is a clean end.
    Bytes request{3, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    loop.run(guest.sendChunk(request, GatewayWritePermit::unrestricted()));
    Bytes update = loop.run(guest.receiveExactly(4 + 12 + 4));
    EXPECT_EQ(update[0], 0) << "a FramebufferUpdate from Xvnc";
    EXPECT_EQ(update[3], 1) << "one rectangle";
    EXPECT_EQ(Bytes(update.begin() + 8, update.begin() + 16), (Bytes{0, 1, 0, 1, 0, 0, 0, 0}))
        << "one pixel, raw";
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    guestLink.far->close();
    loop.wait(bridging);
}

TEST_F(NativeGuestConsentPeer, ARefusingUserSendsTheGuestAFailureResult) {
    ConsentServer server(directory, {"--refuse"});
    auto guestLink = loop.run(testing::LoopbackTCPPair::open());
    GatewayByteStream guest = testing::gatewayStreamOver(guestLink.far);
    auto relaying = runtime::spawn(loop.executor(), relayOpening(testing::gatewayStreamOver(guestLink.near),
                                                                 connect(server.port())));
    EXPECT_EQ(guestOpening(guest), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(loop.run(guest.receiveExactly(4)), Bytes(4, 0)) << "an empty reason";
    EXPECT_EQ(testing::failureOf([&] { loop.wait(relaying); }), "PairingError.denied");
    EXPECT_EQ(server.awaitLine("refused"), "refused");
    guestLink.close();
}

}  // namespace
}  // namespace vantely
