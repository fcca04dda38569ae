#pragma once

// A host gateway over a real authority (HostAccessAuthorityTest's signed
// group, scripted pairing service and virtual clocks), its peers and its
// Screen Sharing server on real loopback TCP connections, and the controller
// answering through the device-access proof client.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "VantelyAccessClient/Gateway/DeviceAccessProofClient.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "tests/VantelyAccessClient/Gateway/HostAccessAuthorityTesting.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely::testing {

class HostGatewayTest : public HostAccessAuthorityTest {
protected:
    static constexpr std::string_view banner = "RFB 003.008\n";

    /// One accepted peer: the controlling device's end and the gateway's,
    /// whose authorization deadlines are kept.
    struct Peer {
        LoopbackTCPPair pair;
        GatewayByteStream controllerEnd;
        GatewayByteStream gatewayEnd;
        std::shared_ptr<std::vector<runtime::ContinuousInstant>> deadlines;
        /// The group member that dialled; it outlives the peer.
        const TestDevice* device = nullptr;
    };

    /// What the connector handed out: the server's ends, in order.
    struct Native {
        std::mutex mutex;
        std::deque<LoopbackTCPPair> ready;
        std::vector<std::shared_ptr<net::TCPConnection>> servers;
        std::atomic<int> prepares{0};
        std::atomic<int> starts{0};
    };

    std::shared_ptr<Native> native = std::make_shared<Native>();
    std::shared_ptr<HostGateway> gateway;

    void SetUp() override {
        HostAccessAuthorityTest::SetUp();
        gateway = HostGateway::create(authority, connector(), clocks.clock(), loop.executor());
    }
    void TearDown() override {
        if (gateway) run(gateway->shutdown());
        gateway.reset();
        HostAccessAuthorityTest::TearDown();
    }

    NativeScreenSharingConnector connector() {
        return {[native = native] {
            std::lock_guard lock(native->mutex);
            ++native->prepares;
            if (native->ready.empty()) throw std::logic_error("no Screen Sharing connection was made ready");
            LoopbackTCPPair pair = native->ready.front();
            native->ready.pop_front();
            native->servers.push_back(pair.far);
            return PreparedNativeScreenSharing{gatewayStreamOver(pair.near), [native] { ++native->starts; }};
        }};
    }

    /// Readies the next Screen Sharing connection; returns the server's end.
    std::shared_ptr<net::TCPConnection> readyServer() {
        LoopbackTCPPair pair = run(LoopbackTCPPair::open());
        std::lock_guard lock(native->mutex);
        native->ready.push_back(pair);
        return pair.far;
    }

    /// Readies the next Screen Sharing connection with the server's banner already sent.
    std::shared_ptr<net::TCPConnection> readyServerWithBanner() {
        auto server = readyServer();
        run(server->send(Bytes(banner.begin(), banner.end())));
        return server;
    }

    /// A controller served, admitted and past the forwarded banner, with the server's end.
    struct Relayed {
        Peer peer;
        runtime::Task<void> serving;
        std::shared_ptr<net::TCPConnection> server;
    };
    Relayed relayedPeer() { return relayedPeer(controller); }
    Relayed relayedPeer(const TestDevice& device) {
        auto server = readyServerWithBanner();
        Peer peer = connectPeer(device);
        auto serving = serve(peer);
        authenticate(peer);
        EXPECT_EQ(run(peer.controllerEnd.receiveExactly(banner.size())), Bytes(banner.begin(), banner.end()));
        return {std::move(peer), std::move(serving), std::move(server)};
    }

    Peer connectPeer() { return connectPeer(controller); }
    Peer connectPeer(const TestDevice& device) {
        Peer peer{run(LoopbackTCPPair::open()), {}, {},
                  std::make_shared<std::vector<runtime::ContinuousInstant>>(), &device};
        peer.controllerEnd = gatewayStreamOver(peer.pair.near);
        peer.gatewayEnd = gatewayStreamOver(peer.pair.far);
        peer.gatewayEnd.setAuthorizationDeadline = [deadlines = peer.deadlines](runtime::ContinuousInstant deadline) {
            deadlines->push_back(deadline);
        };
        return peer;
    }

    /// The controller as the gateway's listener would have authenticated it.
    GatewayPeerIdentity controllerIdentity(bool localHighPerformance = false) const {
        return identityOf(controller, localHighPerformance);
    }
    /// A member of the group as the gateway's listener would have authenticated it.
    GatewayPeerIdentity identityOf(const TestDevice& member, bool localHighPerformance = false) const {
        return {group.groupID(), group.hostID, member.device.id, member.device.publicKey, channel,
                localHighPerformance};
    }

    /// The host as the controller dialled it.
    GatewayPeerIdentity hostIdentity() const {
        const auto& mac = group.administrator.device;
        return {group.groupID(), group.hostID, mac.id, mac.publicKey, channel, false};
    }

    DeviceAccessProofClient proofClient() { return proofClient(controller); }
    DeviceAccessProofClient proofClient(const TestDevice& member) {
        PairingPersistence joined(
            []() -> runtime::asio::awaitable<std::optional<GroupBundle>> { co_return std::nullopt; },
            [](GroupBundle) -> runtime::asio::awaitable<void> { co_return; },
            [this]() -> runtime::asio::awaitable<std::vector<GroupBundle>> { co_return std::vector{group.bundle}; },
            [](GroupBundle) -> runtime::asio::awaitable<void> { co_return; });
        return {member.signer(), std::move(joined),
                [this] { return static_cast<std::int64_t>(clocks.now().wallTime); }};
    }

    runtime::Task<void> serve(const Peer& peer, bool localHighPerformance = false) {
        return runtime::spawn(loop.executor(),
                              gateway->serve(peer.gatewayEnd, identityOf(*peer.device, localHighPerformance)));
    }

    /// The dialling device's side of the handshake.
    void authenticate(const Peer& peer) {
        run(proofClient(*peer.device).authenticate(peer.controllerEnd, hostIdentity()));
    }

    /// Whether the controller's stream ends without another byte.
    bool endsWithoutMoreBytes(const Peer& peer) {
        try {
            return !run(peer.controllerEnd.receiveChunk(1)).has_value();
        } catch (const std::exception&) {
            return true;
        }
    }

    HostGateway::PolicyWork policyWork() { return run(gateway->policyWork()); }
};

}  // namespace vantely::testing
