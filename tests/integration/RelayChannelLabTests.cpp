// Two relay sockets meeting on the service's relay carry 16 MiB each way at
// once through one relay session, byte for byte, in the lab: the host behind
// one NAT and its controller behind another, each joined over TLS to the
// service's own name and paced as its role is.

#include <gtest/gtest.h>

#include "tests/VantelyAccessClient/Relay/RelayJoinTesting.hpp"
#include "tests/integration/ServiceLabSuite.hpp"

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
        auto connect = pairing.claimant.sign(serviceRendezvousRequest(pairing.route(), pairing.claimant.device,
                                                                      RendezvousRequest::Connect{UUID::random()}));
        controllerAllocation = expectCase<RendezvousResponse::Allocation>(serviceRendezvous(client_, connect)).value;
    });
    ASSERT_TRUE(controllerAllocation);
    const auto hostAllocation = host->nextOffer();

    constexpr std::uint64_t eachWay = 16 << 20;
    const auto [atHost, atController] = exchangeBothWays([&](std::size_t end, RelayEndsMeeting& meeting) {
        const auto& allocation = end == 0 ? hostAllocation : *controllerAllocation;
        RelayExchangeDigests digests;
        inNamespace(end == 0 ? "host1" : "host2", [&] {
            // Started here, so its sockets and name lookups are the namespace's.
            PeerThread loop;
            auto url = *URL::parse("wss://" + NetLab::serviceHostName + "/v3/relay/" +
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
