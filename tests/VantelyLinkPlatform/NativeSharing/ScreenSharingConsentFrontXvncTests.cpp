// The consent front in front of TigerVNC's Xvnc, as the guest gateway meets
// it: the gateway's own consent relay negotiates with the front, the front
// asks the prompt and splices the guest to a fresh connection to Xvnc that
// it logs in itself (security None, or VncAuth with a tigervncpasswd file).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "VantelyAccessClient/LocalNetwork/NativeConsentRelay.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestLease.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentFront.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/VantelyLinkPlatform/NativeSharing/ScriptedUpstream.hpp"
#include "tests/integration/ConsentServer.hpp"
#include "tests/support/TCPGatewayStream.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;

// Three parties share the work: the test plays the guest on one end of a loopback link, the
// gateway's relay runs between that link and the front, and the front talks to a real Xvnc. A test
// starts the server, then the front, then the relay, since each step uses what the one before has
// set up. The clock is the live one, so waits take real time.
class ConsentFrontOverXvnc : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    /// Xvnc on a free loopback port; its folder holds the password files too.
    testing::TestXvnc vnc;
    const std::uint16_t vncPort = testing::unusedLoopbackPort();
    const HostAccessClock clock = HostAccessClock::live();
    // Valid for an hour, well past the 120 seconds the relay allows for consent, so the lease does
    // not run out during a test.
    TemporaryGuestLease lease{
        UUID::random(), UUID::random(), PairingDevice{},
        std::make_shared<HostSessionAdmission>(
            HostSessionAdmission::State{false, clock.read(), clock.read().instant + 1h}, clock, nullptr)};
    testing::ScriptedPrompt prompt;
    // The front's copy of the password, apart from the server's own file in the same folder. A
    // test can thus make them agree or differ.
    ScreenSharingConsentSettings settings{prompt.prompt(), vnc.directory.file("passwd")};
    std::optional<PreparedNativeScreenSharing> front;
    std::optional<testing::LoopbackTCPPair> guestLink;

    void TearDown() override {
        if (front) front->stream.close();
        if (guestLink) guestLink->close();
    }

    // Gives the reason why the server could not be started, or nothing when it runs. The tests
    // skip on a reason, so a machine without TigerVNC reports no failure.
    std::optional<std::string> startServer(std::optional<std::string> serverPassword,
                                           std::optional<std::string> securityTypes = std::nullopt) {
        testing::XvncOptions options;
        options.port = vncPort;
        options.securityTypes = std::move(securityTypes);
        if (serverPassword) {
            options.passwordFile = vnc.directory.file("server-passwd");
            if (!testing::writeVNCPasswordFile(*options.passwordFile, *serverPassword))
                return "tigervncpasswd could not write a password file";
        }
        return vnc.start(options);
    }

    /// The front over a checked-in loopback connection to Xvnc, as a connector hands it out.
    void startFront() {
        const NativeScreenSharingConnector connector = testing::loopbackScreenSharing(loop.executor(), vncPort);
        // The first connection and the fresh one come from the same connector, so both reach the
        // same Xvnc.
        ScreenSharingConsentFrontServices services{
            .openUpstream = connector.prepare,
            .settings = [this] { return settings; },
            .clock = clock,
            .executor = loop.executor(),
        };
        front = ScreenSharingConsentFront::wrap(connector.prepare(), services);
        front->start();
    }

    /// The guest gateway's relay between the guest's link and the front, started.
    runtime::Task<void> startRelay() {
        // The relay takes the near end and guest() the far one. The front must exist by now,
        // because its stream is read here.
        guestLink = loop.run(testing::LoopbackTCPPair::open());
        GatewayByteStream peer = testing::gatewayStreamOver(guestLink->near);
        GatewayByteStream native = front->stream;
        return runtime::spawn(loop.executor(), relay(peer, native, lease, clock));
    }
    GatewayByteStream guest() const { return testing::gatewayStreamOver(guestLink->far); }

    static awaitable<void> relay(GatewayByteStream peer, GatewayByteStream native, TemporaryGuestLease lease,
                                 HostAccessClock clock) {
        // Handed to the consent step so that it can end both sides together.
        auto closeBoth = [peer, native] {
            peer.close();
            native.close();
        };
        auto negotiating = negotiateNativeSecurity(peer, native, lease, false);
        // The negotiation has to finish first, as its profile tells the consent step how to go on.
        // A refusal leaves this coroutine as an exception, which expectRefused catches from the
        // task.
        NativeGuestProfile profile = co_await std::move(negotiating);
        auto consenting =
            awaitNativeConsent(native, peer, clock, clock.read().instant + 120s, closeBoth, lease, profile);
        co_await std::move(consenting);
    }

    /// The guest is admitted: Xvnc's ServerInit, then a framebuffer update for its request.
    void expectAdmitted(runtime::Task<void>& relaying) {
        const GatewayByteStream guestStream = guest();
        // Playing the guest keeps this thread busy until the result arrives, and the result waits
        // for the local user. The answer therefore has to come from another thread.
        auto answering = std::async(std::launch::async, [this] {
            prompt.awaitQuestion();
            prompt.answer(true);
        });
        EXPECT_EQ(testing::playGuestOpening(loop, guestStream), Bytes(4, 0)) << "the local user accepted";
        // Joins that thread and passes on anything it threw.
        answering.get();
        const auto [width, height] = testing::exchangeInitialisation(loop, guestStream);
        EXPECT_EQ(width, 1024);
        EXPECT_EQ(height, 768);
        // The relay is done once the guest is through the opening. From here nobody else reads the
        // front's stream, so the test may speak to it directly.
        loop.wait(relaying);
        // Past the opening the front is Xvnc's own stream.
        testing::requestOnePixel(loop, front->stream);
        EXPECT_TRUE(front->stream.transportSnapshot()) << "the fresh connection's buffer fill";
    }

    // `allow` is the local user's answer. With true the refusal has to come from the front's
    // failed login, and the guest sees the same in both cases.
    void expectRefused(runtime::Task<void>& relaying, bool allow) {
        const GatewayByteStream guestStream = guest();
        auto answering = std::async(std::launch::async, [this, allow] {
            prompt.awaitQuestion();
            prompt.answer(allow);
        });
        EXPECT_EQ(testing::playGuestOpening(loop, guestStream), (Bytes{0, 0, 0, 1}));
        answering.get();
        // The front's text stops at the gateway: the guest is given a reason of length 0.
        EXPECT_EQ(loop.run(guestStream.receiveExactly(4)), Bytes(4, 0)) << "the gateway's empty reason";
        try {
            loop.wait(relaying);
            // Reached only when the relay ended normally, which would mean that the refusal had
            // gone unnoticed.
            ADD_FAILURE() << "the relay passed a refusal";
        } catch (const PairingFailure& failure) {
            EXPECT_EQ(failure.code(), PairingError::denied);
        }
        // Sockets are closed in the background, so the test waits for the last connection to go
        // instead of looking once.
        runtime::testing::waitUntil([&] { return testing::establishedTo(vncPort).empty(); },
                                    "no connection left at Xvnc");
    }
};

TEST_F(ConsentFrontOverXvnc, AGuestReachesXvncWithSecurityNone) {
    if (auto reason = startServer(std::nullopt)) GTEST_SKIP() << *reason;
    startFront();
    auto relaying = startRelay();
    expectAdmitted(relaying);
}

TEST_F(ConsentFrontOverXvnc, AGuestReachesXvncBehindItsVNCPassword) {
    if (auto reason = startServer("sesame")) GTEST_SKIP() << *reason;
    // Written before the front starts, because a server that wants a password is extended with
    // consent only if the front can read one.
    ASSERT_TRUE(testing::writeVNCPasswordFile(settings.passwordFile, "sesame"));
    startFront();
    auto relaying = startRelay();
    expectAdmitted(relaying);
}

TEST_F(ConsentFrontOverXvnc, ARefusingUserLeavesNoConnectionAtXvnc) {
    if (auto reason = startServer(std::nullopt)) GTEST_SKIP() << *reason;
    startFront();
    auto relaying = startRelay();
    expectRefused(relaying, false);
}

// The front can read a password and so offers consent. That it is the wrong one shows only at the
// fresh login, after the local user has said yes.
TEST_F(ConsentFrontOverXvnc, AWrongPasswordIsARefusal) {
    if (auto reason = startServer("sesame")) GTEST_SKIP() << *reason;
    ASSERT_TRUE(testing::writeVNCPasswordFile(settings.passwordFile, "another"));
    startFront();
    auto relaying = startRelay();
    expectRefused(relaying, true);
}

TEST_F(ConsentFrontOverXvnc, AVeNCryptOnlyServerGetsNoGuestConsent) {
    if (auto reason = startServer(std::nullopt, "VeNCrypt,TLSNone")) GTEST_SKIP() << *reason;
    // The list as Xvnc gives it, and as the front relays it.
    auto securityTypesOver = [&](const GatewayByteStream& stream) {
        // Sends the server's own banner back as the reply, which agrees on 3.8, then reads the
        // count byte and as many types as it says.
        const Bytes banner = loop.run(stream.receiveExactly(12));
        EXPECT_EQ(textOf(banner), "RFB 003.008\n");
        loop.run(stream.sendChunk(banner, GatewayWritePermit::unrestricted()));
        Bytes list = loop.run(stream.receiveExactly(1));
        append(list, loop.run(stream.receiveExactly(list[0])));
        return list;
    };
    const GatewayByteStream direct = testing::loopbackScreenSharing(loop.executor(), vncPort).prepare().stream;
    // Taken from Xvnc itself, so the test does not depend on which types this build lists.
    const Bytes ownList = securityTypesOver(direct);
    direct.close();
    // The search skips the count byte. In a list such as 1, 19 it would otherwise be taken for the
    // type None.
    EXPECT_EQ(std::count(ownList.begin() + 1, ownList.end(), 1), 0) << "no None";
    startFront();
    EXPECT_EQ(securityTypesOver(front->stream), ownList) << "unchanged: no 32";
    EXPECT_FALSE(prompt.asked());
}

}  // namespace
}  // namespace vantely
