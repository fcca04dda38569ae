// The readiness probe and the consent relay against real peers: TigerVNC's
// Xvnc, which offers no guest consent, and the scripted consent server of
// tests/support/consent_server.py, which asks for it and then hands the
// session to that Xvnc, so a guest's framebuffer request is answered through
// the relay.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Net/TCPConnection.hpp"
#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeConsentRelay.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeGuestReadinessProbe.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/integration/ConsentServer.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/support/XvncServer.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using runtime::asio::ip::tcp;

using testing::ConsentServer;

// Starts an Xvnc for each test and skips the test when that fails. Members are initialised in the
// order declared and destroyed in reverse, which several of them rely on.
class NativeGuestConsentPeer : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    testing::TemporaryDirectory directory;
    std::uint16_t vncPort = testing::unusedLoopbackPort();
    // Declared after the directory it is started with, so the server is gone before the directory
    // is.
    std::optional<testing::XvncServer> vnc;
    const HostAccessClock clock = HostAccessClock::live();
    // Its initialiser reads the clock, which therefore has to be declared first. The instant one
    // hour ahead lies far beyond the 10 and 120 second limits used in relayOpening.
    TemporaryGuestLease lease{UUID::random(), UUID::random(), testing::TestDevice::make("Guest").device,
                              std::make_shared<HostSessionAdmission>(
                                  HostSessionAdmission::State{false, clock.read(), clock.read().instant + 1h}, clock,
                                  nullptr)};

    void SetUp() override {
        if (auto reason = testing::startXvnc(vnc, vncPort, directory)) GTEST_SKIP() << *reason;
    }

    // Runs the loop until the connection stands, so it belongs in a test body and not in a
    // coroutine already running on that loop.
    GatewayByteStream connect(std::uint16_t port) {
        // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame,
        // so the object is named to keep it alive while the connection is made.
        auto connecting = [port]() -> awaitable<std::shared_ptr<net::TCPConnection>> {
            auto executor = co_await runtime::asio::this_coro::executor;
            co_return co_await net::TCPConnection::connect(
                executor, tcp::endpoint(runtime::asio::ip::address_v4::loopback(), port));
        };
        return testing::gatewayStreamOver(loop.run(connecting));
    }
    PreparedNativeScreenSharing prepared(std::uint16_t port) { return {connect(port), [] {}}; }

    std::string consentServerOption() const { return "127.0.0.1:" + std::to_string(vncPort); }

    /// Negotiation under its 10-second race, then the consent wait of 120 seconds.
    awaitable<void> relayOpening(GatewayByteStream peer, GatewayByteStream native) {
        // Captures both streams by value, so it stays usable for as long as either step holds a
        // copy. Closing both ends keeps one side from waiting on a peer that is gone.
        auto closeBoth = [peer, native] {
            peer.close();
            native.close();
        };
        auto negotiating = withHandshakeDeadline(clock, 10, closeBoth, negotiateNativeSecurity(peer, native, lease, false));
        NativeGuestProfile profile = co_await std::move(negotiating);
        // The clock is read again here, so the 120 seconds start after the negotiation and do not
        // include it. Note the order of the streams: native comes first here, but second in
        // negotiateNativeSecurity.
        auto consenting = awaitNativeConsent(native, peer, clock, clock.read().instant + 120s, closeBoth, lease, profile);
        co_await std::move(consenting);
    }
};

// The same server seen through both entry points of the probe: one reports the lack of consent as
// false, the other throws. Each call gets a connection of its own.
TEST_F(NativeGuestConsentPeer, XvncOffersNoGuestConsent) {
    EXPECT_FALSE(loop.run(NativeGuestReadinessProbe::guestConsentOffered(prepared(vncPort), clock, true)));
    EXPECT_EQ(testing::failureOf([&] {
                  loop.run(NativeGuestReadinessProbe::requireGuestConsent(prepared(vncPort), clock, false));
              }),
              "GatewayError.nativeUnavailable");
}

// The positive counterpart: the same probe, pointed at the scripted server instead of at Xvnc.
TEST_F(NativeGuestConsentPeer, AServerAskingForConsentIsReady) {
    ConsentServer server(directory, {"--vnc", consentServerOption()});
    EXPECT_TRUE(loop.run(NativeGuestReadinessProbe::guestConsentOffered(prepared(server.port()), clock, false)));
}

TEST_F(NativeGuestConsentPeer, AGuestGivenConsentReachesTheRealServerThroughTheRelay) {
    ConsentServer server(directory, {"--vnc", consentServerOption(), "--delay", "0.2"});
    // The far end plays the guest and the near end is the relay's side of the same connection.
    auto guestLink = loop.run(testing::LoopbackTCPPair::open());
    GatewayByteStream peer = testing::gatewayStreamOver(guestLink.near);
    GatewayByteStream guest = testing::gatewayStreamOver(guestLink.far);
    GatewayByteStream native = connect(server.port());
    // Spawned and not run to its end, because the relay needs the guest's answers, which the test
    // plays next on the same loop.
    auto relaying = runtime::spawn(loop.executor(), relayOpening(peer, native));

    // Four zero bytes are the RFB security result for success. The parentheses matter: Bytes{4, 0}
    // would be two bytes.
    EXPECT_EQ(testing::playGuestOpening(loop, guest), Bytes(4, 0)) << "the local user accepted";
    // The bridge does not exist yet, so this exchange has to pass through the relay's opening.
    auto [width, height] = testing::exchangeInitialisation(loop, guest);
    // The opening must be over before the bridge starts, or two coroutines would be reading the
    // same streams.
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
    // A framebuffer request after the opening shows that the bridge carries traffic both ways, not
    // just that the handshake went through.
    testing::requestOnePixel(loop, guest);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    // Hanging up on the guest's side is what lets the bridge finish; otherwise the wait below
    // would have nothing to end it.
    guestLink.far->close();
    loop.wait(bridging);
}

// No --vnc option is given, since a refused session is never handed on to Xvnc.
TEST_F(NativeGuestConsentPeer, ARefusingUserSendsTheGuestAFailureResult) {
    ConsentServer server(directory, {"--refuse"});
    auto guestLink = loop.run(testing::LoopbackTCPPair::open());
    GatewayByteStream guest = testing::gatewayStreamOver(guestLink.far);
    auto relaying = runtime::spawn(loop.executor(), relayOpening(testing::gatewayStreamOver(guestLink.near),
                                                                 connect(server.port())));
    // A security result of 1 means failure. In RFB 3.8 a reason follows, led by its four-byte
    // length, so the zero length read next stands for an empty text.
    EXPECT_EQ(testing::playGuestOpening(loop, guest), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(loop.run(guest.receiveExactly(4)), Bytes(4, 0)) << "an empty reason";
    // The relay's own caller learns that the user denied the request, while the guest sees only
    // the failure result.
    EXPECT_EQ(testing::failureOf([&] { loop.wait(relaying); }), "PairingError.denied");
    EXPECT_EQ(server.awaitLine("refused"), "refused");
    guestLink.close();
}

}  // namespace
}  // namespace vantely
