#pragma once

// The owner's Mac as a host whose authority refreshes its policy from the
// service stand-in through the real pairing transport, on the live clock:
// the group is paired on the stand-in (owner and an iPad claimant), the
// gateway reaches a loopback Screen Sharing server on the port a suite
// names, and controllers reach the gateway over loopback TCP.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "VantelyAccessClient/Gateway/DeviceAccessProofClient.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/LocalNetwork/PairedLANLoopback.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely::testing {

class StandInGatewayTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    LoopbackServiceStandIn service;
    ServicePairing pairing{service.client()};
    /// The group as the stand-in admitted the claimant.
    std::optional<GroupBundle> admitted;
    std::shared_ptr<HostAccessAuthority> authority;
    std::shared_ptr<HostGateway> gateway;

    /// The loopback port of the Screen Sharing server.
    virtual std::uint16_t screenSharingPort() const = 0;
    /// How the gateway reaches it: plainly, unless a suite says otherwise.
    virtual NativeScreenSharingConnector screenSharing() {
        return loopbackScreenSharing(loop.executor(), screenSharingPort());
    }

    void SetUp() override {
        ASSERT_TRUE(service.answers());
        admitted = pairing.pair();
        authority = HostAccessAuthority::create(loop.executor(), hostDependencies());
        gateway = HostGateway::create(authority, screenSharing(),
                                      HostAccessClock::live(), loop.executor());
    }

    void TearDown() override {
        if (gateway) loop.run(gateway->shutdown());
        gateway.reset();
        authority.reset();
    }

    /// The host's authority: the owner bundle kept in memory, refreshes posted to the stand-in.
    HostAccessAuthority::Dependencies hostDependencies() {
        auto owned = std::make_shared<std::optional<GroupBundle>>(admitted);
        PairingPersistence storage(
            [owned]() -> runtime::asio::awaitable<std::optional<GroupBundle>> { co_return *owned; },
            [owned](GroupBundle bundle) -> runtime::asio::awaitable<void> {
                *owned = std::move(bundle);
                co_return;
            },
            []() -> runtime::asio::awaitable<std::vector<GroupBundle>> { co_return std::vector<GroupBundle>{}; },
            [](GroupBundle) -> runtime::asio::awaitable<void> { co_return; });
        auto transport = PairingTransport::live(*URL::parse(service.origin("http") + "/"), true, loop.executor());
        return {pairing.owner.signer(), std::move(storage), std::move(transport), HostAccessClock::live(),
                [] { return UUID::random(); }, [] { return PairingCrypto::randomBytes(32); }};
    }

    /// The host as the claimant dials it, on a channel with `binding`.
    GatewayPeerIdentity hostIdentity(const Bytes& binding) const {
        const auto& owner = pairing.owner.device;
        return {pairing.genesis.payload.groupID, pairing.genesis.payload.hostID, owner.id, owner.publicKey, binding,
                false};
    }

    /// One controller connection: its end and the gateway's serving of the other.
    struct Controller {
        LoopbackTCPPair pair;
        GatewayByteStream stream;
        runtime::Task<void> serving;
        Bytes channel;
    };

    Controller connect(Bytes channel, bool localHighPerformance = false) {
        LoopbackTCPPair pair = loop.run(LoopbackTCPPair::open());
        GatewayPeerIdentity identity{pairing.genesis.payload.groupID, pairing.genesis.payload.hostID,
                                     pairing.claimant.device.id,      pairing.claimant.device.publicKey,
                                     channel,                         localHighPerformance};
        auto serving = runtime::spawn(loop.executor(), gateway->serve(gatewayStreamOver(pair.far), identity));
        return {pair, gatewayStreamOver(pair.near), std::move(serving), std::move(channel)};
    }

    /// The claimant's side of the handshake.
    void authenticate(const Controller& controller) {
        DeviceAccessProofClient client{pairing.claimant.signer(), joinedOnly(pairing.group(pairing.claimant)),
                                       &runtime::wallSeconds};
        loop.run(client.authenticate(controller.stream, hostIdentity(controller.channel)));
    }

    HostGateway::PolicyWork policyWork() { return loop.run(gateway->policyWork()); }

    /// Closes the controller's connection and waits until the gateway is done with it.
    void end(Controller& controller) {
        controller.pair.close();
        try {
            loop.wait(controller.serving);
        } catch (...) {
        }
    }
};

}  // namespace vantely::testing
