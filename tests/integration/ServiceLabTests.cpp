#include <gtest/gtest.h>

#include "tests/integration/ServiceLabSuite.hpp"

// The service on the lab's public segment under its own name, met from
// behind the lab's NAT routers: what it observes of a host is the host's
// public address, and a controller elsewhere finds the host through it.

namespace vantely::testing {
namespace {

using ServiceLab = ServiceLabSuite;

TEST_F(ServiceLab, AHostBehindNATIsObservedAtItsPublicAddressAndResolvedFromAnotherNetwork) {
    ServicePairing pairing(client_);
    std::unique_ptr<ServiceTestHost> host;
    inNamespace("host1", [&] {
        awaitService();
        pairing.pair();

        host = std::make_unique<ServiceTestHost>(client_, pairing.owner, pairing.route());
        auto ready = host->registerLease();
        EXPECT_EQ(ready.observedAddress, std::optional(hostPublicAddress));
        EXPECT_EQ(host->readiness.observedAddress, std::optional(hostPublicAddress));
        EXPECT_TRUE(host->readiness.sourceObservations);
        host->heartbeat();
        auto observation = host->observeSource({50000});
        EXPECT_EQ(observation.address, hostPublicAddress);
    });
    ASSERT_TRUE(host && host->socket);

    inNamespace("host2", [&] {
        auto resolve = pairing.claimant.sign(
            serviceRendezvousRequest(pairing.route(), pairing.claimant.device, RendezvousRequest::Resolve{}));
        auto result = serviceRendezvous(client_, resolve);
        const auto& offer = expectCase<RendezvousResponse::Direct>(result).value;
        offer.presence.request.verify(pairing.owner.device.publicKey, pairing.owner.device.id);
        EXPECT_EQ(offer.presence.leaseID, host->leaseID);
        EXPECT_EQ(offer.observedAddress, hostPublicAddress);
    });
}

}  // namespace
}  // namespace vantely::testing
