// Source observations met by the real service: on loopback over plain
// WebSocket, and in the lab from behind a masquerading NAT over TLS to the
// service's own name, where the service sees the NAT's public address.

#include <gtest/gtest.h>

#include "VantelyAccessClient/Routes/SourceObservation.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

/// The control connection's limit for one observation.
constexpr auto observationLimit = 3s;

/// A paired host holding a lease on its control connection, and the
/// observation it then asks for from `localAddress`.
DirectSourceObservation observeAsRegisteredHost(const ServiceTestClient& client, const std::string& url,
                                                const std::string& localAddress, SourceObservationOptions options) {
    ServicePairing pairing(client);
    pairing.pair();
    ServiceTestHost host(client, pairing.owner, pairing.route());
    host.registerLease();
    auto registration =
        serviceRendezvousRequest(pairing.route(), pairing.owner.device, RendezvousRequest::Open{host.leaseID});
    auto observation = awaitOn(options.executor, SourceObservation::observe(url + serviceControlPath(pairing.route()),
                                                                            localAddress, {50000, 50001}, registration,
                                                                            pairing.owner.signer(), observationLimit,
                                                                            options));
    observation.request.verify(pairing.owner.device.publicKey, pairing.owner.device.id);
    const auto& asked = std::get<RendezvousRequest::ObserveSource>(observation.request.payload.operation);
    EXPECT_EQ(asked.leaseID, host.leaseID);
    EXPECT_EQ(asked.ports, (std::vector<std::uint16_t>{50000, 50001}));
    return observation;
}

class SourceObservationService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.answers());
    }

    LoopbackServiceStandIn service_;
    ServiceTestClient& client_ = service_.client();
    PeerThread thread_;
};

TEST_F(SourceObservationService, TheServiceChecksTheProofAndNamesTheSourceItSaw) {
    SourceObservationOptions options;
    options.executor = thread_.executor();
    auto observation = observeAsRegisteredHost(client_, service_.origin("ws"), "127.0.0.1", options);
    EXPECT_EQ(observation.address, "127.0.0.1");
}

class SourceObservationLab : public ServiceLabSuite {
protected:
    /// host1's address behind nat1.
    static inline const std::string hostAddress = "10.1.0.2";
};

TEST_F(SourceObservationLab, AHostBehindNATIsObservedAtTheNATsPublicAddress) {
    inNamespace("host1", [&] {
        awaitService();
        // Started here, so its sockets and name lookups are host1's.
        PeerThread thread;
        SourceObservationOptions options;
        options.executor = thread.executor();
        auto observation =
            observeAsRegisteredHost(client_, "wss://" + NetLab::serviceHostName, hostAddress, options);
        EXPECT_EQ(observation.address, hostPublicAddress);
    });
}

}  // namespace
}  // namespace vantely::testing
