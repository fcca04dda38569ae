// Two relay sockets meeting on the service's relay carry 16 MiB each way at
// once through one relay session, byte for byte, in the lab: the host behind
// one NAT and its controller behind another. The controller's connect goes
// through the rendezvous transport, each end's relay URL comes from its
// allocation, and each joins over TLS to the service's own name, paced as its
// role is.

#include <gtest/gtest.h>

#include "tests/VantelyAccessClient/Relay/RelayJoinTesting.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

using RelayChannelLab = ServiceLabSuite;

TEST_F(RelayChannelLab, SixteenMebibytesCrossEachWayOverTLSFromBehindTwoNATs) {
    ServicePairing pairing(client_);
    std::unique_ptr<ServiceTestHost> host;
    inNamespace("host1", [&] {
        awaitService();
        pairing.pair();
        host = std::make_unique<ServiceTestHost>(client_, pairing.owner, pairing.route());
        host->registerLease();
        host->heartbeat();
    });
    ASSERT_TRUE(host && host->socket);
    std::optional<RelayAllocation> controllerAllocation;
    inNamespace("host2", [&] {
        PeerThread loop;
        auto connect = pairing.claimant.sign(serviceRendezvousRequest(pairing.route(), pairing.claimant.device,
                                                                      RendezvousRequest::Connect{UUID::random()}));
        auto result = awaitOn(loop.executor(), serviceTransportOn(loop.executor()).send(connect));
        controllerAllocation = expectCase<RendezvousResponse::Allocation>(result).value;
    });
    ASSERT_TRUE(controllerAllocation);
    const auto hostAllocation = host->nextOffer();
    ASSERT_EQ(hostAllocation.sessionID, controllerAllocation->sessionID);
    EXPECT_EQ(hostAllocation.role, RelayRole::host);

    constexpr std::uint64_t eachWay = 16 << 20;
    const auto [atHost, atController] = exchangeBothWays([&](std::size_t end, RelayEndsMeeting& meeting) {
        const auto& allocation = end == 0 ? hostAllocation : *controllerAllocation;
        RelayExchangeDigests digests;
        inNamespace(end == 0 ? "host1" : "host2", [&] {
            // Started here, so its sockets and name lookups are the namespace's.
            PeerThread loop;
            const auto url = serviceTransportOn(loop.executor()).relayURLFor(allocation);
            EXPECT_EQ(url.absoluteString(), "wss://" + NetLab::serviceHostName + "/v3/relay/" +
                                                std::to_string(allocation.relayShard));
            digests = exchangeOverRelay(loop.executor(), url, allocation, end == 0 ? pairing.owner : pairing.claimant,
                                        eachWay, meeting);
        });
        return digests;
    });

    EXPECT_EQ(atController.received, atHost.sent);
    EXPECT_EQ(atHost.received, atController.sent);
    EXPECT_EQ(atHost.sent.size(), 32u);
}

}  // namespace
}  // namespace vantely::testing
