#include <gtest/gtest.h>

#include "tests/integration/NetLab.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

// The service on the lab's public segment under its own name, met from
// behind the lab's NAT routers: what it observes of a host is the host's
// public address, and a controller elsewhere finds the host through it.

namespace vantely::testing {
namespace {

class ServiceLab : public NetLabSuite {
protected:
    /// nat1's address on the public segment, which host1 goes out through.
    static inline const std::string hostPublicAddress = "198.20.0.2";
    static inline const std::string daemonName = "access-service";

    void SetUp() override {
        SKIP_WITHOUT_LAB();
        ASSERT_EQ(runProcess({sourceDirectory() + "/scripts/test-ca.sh", directory_.path(), NetLab::serviceHostName})
                      .exitCode,
                  0);
        ASSERT_TRUE(NetLab::startDaemon(
            prefix_, "svc", daemonName,
            {VANTELY_ACCESS_SERVICE, "--listen", NetLab::serviceAddress + ":443", "--certificate",
             directory_.file("server.pem"), "--private-key", directory_.file("server-key.pem"), "--state",
             directory_.file("state.sqlite3")}));
        started_ = true;
    }

    void TearDown() override {
        if (started_) NetLab::stopDaemon(prefix_, daemonName);
    }

    TemporaryDirectory directory_;
    ScopedCertificateAuthority authority_{directory_.file("ca.pem")};
    ServiceTestClient client_{ServiceTestAddress{NetLab::serviceHostName, 443, std::nullopt, true}};
    bool started_ = false;
};

TEST_F(ServiceLab, AHostBehindNATIsObservedAtItsPublicAddressAndResolvedFromAnotherNetwork) {
    ServicePairing pairing(client_);
    std::unique_ptr<ServiceTestHost> host;
    inNamespace("host1", [&] {
        bool up = false;
        for (int attempt = 0; attempt < 3000 && !(up = serviceAnswers(client_)); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(up) << "the service never answered at " << NetLab::serviceHostName;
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
