// The host gateway in on-demand mode against a pairing service that answers
// policy refreshes slowly: the host's authority asks the service stand-in
// through the real pairing transport, controllers reach the gateway over
// loopback TCP and the admitted one relays to a loopback echo server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "Platform/Net/TCPConnection.hpp"
#include "VantelyAccessClient/Gateway/DeviceAccessProofClient.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using testing::LoopbackTCPPair;

constexpr std::string_view banner = "RFB 003.008\n";

/// The Screen Sharing server's stand-in for one connection: greets it with
/// the banner and echoes what it receives until it ends.
awaitable<void> echoServer(std::shared_ptr<net::TCPLoopbackListener> listener) {
    auto accepting = listener->accept();
    std::shared_ptr<net::TCPConnection> connection = co_await std::move(accepting);
    auto greeting = connection->send(Bytes(banner.begin(), banner.end()));
    co_await std::move(greeting);
    for (;;) {
        auto receiving = connection->receive(4096);
        std::optional<Bytes> received = co_await std::move(receiving);
        if (!received) co_return;
        auto echoing = connection->send(std::move(*received));
        co_await std::move(echoing);
    }
}

class SlowPolicyRefreshService : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    testing::LoopbackServiceStandIn service;
    testing::ServicePairing pairing{service.client()};
    std::shared_ptr<net::TCPLoopbackListener> screenSharing = std::make_shared<net::TCPLoopbackListener>(loop.executor());
    runtime::Task<void> serverTask;
    std::shared_ptr<HostAccessAuthority> authority;
    std::shared_ptr<HostGateway> gateway;

    void SetUp() override {
        ASSERT_TRUE(service.answers());
        GroupBundle admitted = pairing.pair();
        serverTask = runtime::spawn(loop.executor(), echoServer(screenSharing));
        authority = HostAccessAuthority::create(loop.executor(), hostDependencies(admitted));
        gateway = HostGateway::create(authority, screenSharingConnector(), HostAccessClock::live(), loop.executor());
    }

    void TearDown() override {
        if (gateway) loop.run(gateway->shutdown());
        gateway.reset();
        authority.reset();
        serverTask.cancel();
        try {
            loop.wait(serverTask);
        } catch (...) {
        }
    }

    /// The owner's Mac as the host: its bundle kept in memory, its refreshes posted to the stand-in.
    HostAccessAuthority::Dependencies hostDependencies(GroupBundle admitted) {
        auto owned = std::make_shared<std::optional<GroupBundle>>(std::move(admitted));
        PairingPersistence storage(
            [owned]() -> awaitable<std::optional<GroupBundle>> { co_return *owned; },
            [owned](GroupBundle bundle) -> awaitable<void> {
                *owned = std::move(bundle);
                co_return;
            },
            []() -> awaitable<std::vector<GroupBundle>> { co_return std::vector<GroupBundle>{}; },
            [](GroupBundle) -> awaitable<void> { co_return; });
        auto transport = PairingTransport::live(*URL::parse(service.origin("http") + "/"), true, loop.executor());
        return {pairing.owner.signer(), std::move(storage), std::move(transport), HostAccessClock::live(),
                [] { return UUID::random(); }, [] { return PairingCrypto::randomBytes(32); }};
    }

    NativeScreenSharingConnector screenSharingConnector() {
        return {[executor = loop.executor(), port = screenSharing->port()] {
            net::TCPConnection::Socket socket(runtime::asio::make_strand(executor));
            socket.connect({runtime::asio::ip::address_v4::loopback(), port});
            return PreparedNativeScreenSharing{testing::gatewayStreamOver(net::TCPConnection::adopt(std::move(socket))),
                                               [] {}};
        }};
    }

    /// One controller connection: its end and the gateway's serving of the other.
    struct Controller {
        LoopbackTCPPair pair;
        GatewayByteStream stream;
        runtime::Task<void> serving;
        Bytes channel;
    };

    Controller connect(Bytes channel) {
        LoopbackTCPPair pair = loop.run(LoopbackTCPPair::open());
        GatewayPeerIdentity identity{pairing.genesis.payload.groupID, pairing.genesis.payload.hostID,
                                     pairing.claimant.device.id, pairing.claimant.device.publicKey, channel, false};
        auto serving = runtime::spawn(loop.executor(), gateway->serve(testing::gatewayStreamOver(pair.far), identity));
        return {pair, testing::gatewayStreamOver(pair.near), std::move(serving), std::move(channel)};
    }

    /// The controller's side of the handshake, then the server's banner.
    void authenticate(const Controller& controller) {
        GroupBundle group = pairing.group(pairing.claimant);
        PairingPersistence joined(
            []() -> awaitable<std::optional<GroupBundle>> { co_return std::nullopt; },
            [](GroupBundle) -> awaitable<void> { co_return; },
            [group]() -> awaitable<std::vector<GroupBundle>> { co_return std::vector{group}; },
            [](GroupBundle) -> awaitable<void> { co_return; });
        DeviceAccessProofClient client{pairing.claimant.signer(), std::move(joined), &testing::serviceWallSeconds};
        const auto& owner = pairing.owner.device;
        GatewayPeerIdentity host{pairing.genesis.payload.groupID, pairing.genesis.payload.hostID, owner.id,
                                 owner.publicKey, controller.channel, false};
        loop.run(client.authenticate(controller.stream, host));
        EXPECT_EQ(loop.run(controller.stream.receiveExactly(banner.size())), Bytes(banner.begin(), banner.end()));
    }

    /// Whether `text` comes back through the gateway's relay.
    bool echoes(const Controller& controller, std::string_view text) {
        loop.run(controller.stream.sendChunk(bytesOf(text), GatewayWritePermit::unrestricted()));
        return loop.run(controller.stream.receiveExactly(text.size())) == bytesOf(text);
    }

    HostGateway::PolicyWork policyWork() { return loop.run(gateway->policyWork()); }

    static void end(runtime::testing::TestLoop& loop, Controller& controller) {
        controller.pair.close();
        try {
            loop.wait(controller.serving);
        } catch (...) {
        }
    }
};

TEST_F(SlowPolicyRefreshService, AHandshakeTimesOutWhileOtherSessionsRelayAndTheGatewayStaysOpen) {
    loop.run(gateway->startOnDemand());
    // Admitted while the service answers at once.
    Controller first = connect(Bytes(32, 0xA1));
    authenticate(first);
    ASSERT_TRUE(echoes(first, "before"));
    EXPECT_EQ(policyWork().checks, 1u);

    // The same service, now answering each refresh after 11 s: inside the
    // pairing transport's 12 s, past the handshake's 10 s.
    service.restart({"--policy-refresh-delay", "11"});
    ASSERT_TRUE(service.answers());
    Controller second = connect(Bytes(32, 0xB2));
    EXPECT_TRUE(echoes(first, "while the refresh waits"));
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.wait(second.serving); }),
              GatewayError::handshakeTimedOut);
    EXPECT_TRUE(echoes(first, "after the timeout"));

    // The refresh the second handshake started goes on and succeeds; had it
    // been cancelled with the handshake, it would have stopped the gateway.
    HostGateway::PolicyWork work;
    runtime::testing::waitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            work = policyWork();
            return work.checks == 2 || !work.isOpen;
        },
        "the slow refresh's end");
    EXPECT_TRUE(work.isOpen);
    EXPECT_EQ(work.checks, 2u);
    EXPECT_EQ(work.connectionCount, 1);
    EXPECT_TRUE(work.refreshAt.has_value());
    EXPECT_TRUE(echoes(first, "after the refresh"));

    end(loop, second);
    end(loop, first);
}

}  // namespace
}  // namespace vantely
