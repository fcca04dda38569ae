// Adaptive tunnels over a relay session of the service on loopback: the host
// and the controller each join the session with a relay socket, wrap its
// stream in a tunnel and start both at once, and 16 MiB cross byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "tests/VantelyAccessClient/Relay/RelayJoinTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/integration/AllocatedRelaySession.hpp"

namespace vantely::testing {
namespace {

class AdaptivePeerTunnelService : public AllocatedRelaySession {
protected:
    /// Joins the session as `device` on the allocation's shard, loopback-paced,
    /// and wraps the socket's stream in a tunnel of the allocation's role.
    std::shared_ptr<AdaptivePeerTunnel> joinedTunnel(const RelayAllocation& allocation, const TestDevice& device,
                                                     const TestDevice& peer) {
        // On the process's own executor: the session keeps the socket's
        // stream until its last task has ended, which may be after the test.
        auto socket = joinRelaySession(traversalExecutor(), relayURL(allocation), allocation, device,
                                       RelayChannelPacing::loopbackThroughputProbe);
        return AdaptivePeerTunnel::create(socket->stream(), allocation.sessionID, allocation.role, device.signer(),
                                          peer.device, loopbackTraversalConfiguration(),
                                          [](const PeerCarriagePath&) {});
    }
};

TEST_F(AdaptivePeerTunnelService, SixteenMebibytesCrossTwoTunnelsOverOneRelaySession) {
    constexpr std::uint64_t total = 16 << 20;
    ASSERT_EQ(hostAllocation_.sessionID, controllerAllocation_.sessionID);
    auto host = joinedTunnel(hostAllocation_, pairing_.owner, pairing_.claimant);
    auto controller = joinedTunnel(controllerAllocation_, pairing_.claimant, pairing_.owner);

    auto executor = traversalExecutor();
    auto hostStart = runtime::spawn(executor, startTunnel(host));
    auto controllerStart = runtime::spawn(executor, startTunnel(controller));
    OpaqueRelayStream hostStream = awaitOn(executor, hostStart.value());
    OpaqueRelayStream controllerStream = awaitOn(executor, controllerStart.value());

    auto receiving = runtime::spawn(executor, receiveDigest(controllerStream, total));
    auto sending = runtime::spawn(executor, sendPattern(hostStream, total));
    Bytes received = awaitOn(executor, receiving.value());
    Bytes sent = awaitOn(executor, sending.value());
    EXPECT_EQ(received, sent);
    EXPECT_EQ(sent.size(), 32u);

    host->close();
    controller->close();
}

}  // namespace
}  // namespace vantely::testing
