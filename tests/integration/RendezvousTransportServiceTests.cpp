// The rendezvous transport against the real vantely-access-service on
// loopback (plain HTTP): signed requests of a paired host and its controller
// go through a transport built from the service's base URL and come back
// answered as the service answers them.

#include <gtest/gtest.h>

#include <variant>

#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace testing;
using Result = RendezvousResponse::Result;

RendezvousTransportOptions optionsOn(runtime::asio::any_io_executor executor) {
    RendezvousTransportOptions options;
    options.executor = std::move(executor);
    return options;
}

class RendezvousTransportWithService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.answers());
        pairing_.pair();
    }

    /// What the service answers `device`'s signed request for the pairing's route.
    Result send(const TestDevice& device, RendezvousRequest::Operation operation) {
        auto request = device.sign(serviceRendezvousRequest(pairing_.route(), device.device, std::move(operation)));
        return awaitOn(thread_.executor(), transport_.send(std::move(request)));
    }

    /// The PairingError `send` threw, or "answered".
    std::string refusal(const TestDevice& device, RendezvousRequest::Operation operation) {
        try {
            send(device, std::move(operation));
            return "answered";
        } catch (const PairingFailure& failure) {
            return failure.what();
        }
    }

    LoopbackServiceStandIn service_;
    ServiceTestClient& client_ = service_.client();
    ServicePairing pairing_{client_};
    PeerThread thread_;
    RendezvousTransport transport_ =
        RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true, optionsOn(thread_.executor()));
};

TEST_F(RendezvousTransportWithService, TheHostsAndTheControllersRequestsAreAnsweredAsTheServiceAnswersThem) {
    // Registrations belong on the control socket; a withdrawal of no lease is fine.
    EXPECT_EQ(refusal(pairing_.owner, RendezvousRequest::Open{UUID::random()}), "invalidProof");
    EXPECT_TRUE(std::holds_alternative<RendezvousResponse::Ok>(
        send(pairing_.owner, RendezvousRequest::Withdraw{UUID::random()})));
    // No host present yet.
    EXPECT_EQ(refusal(pairing_.claimant, RendezvousRequest::Resolve{}), "unavailable");
    // A stranger is no party to the route.
    EXPECT_NE(refusal(TestDevice::make("Stranger's Mac"), RendezvousRequest::Resolve{}), "answered");

    ServiceTestHost host(client_, pairing_.owner, pairing_.route());
    host.registerLease();
    auto published = host.heartbeat();

    auto resolved = send(pairing_.claimant, RendezvousRequest::Resolve{});
    const auto& offer = expectCase<RendezvousResponse::Direct>(resolved).value;
    EXPECT_EQ(offer.presence.leaseID, host.leaseID);
    EXPECT_EQ(PairingCrypto::digest(offer.presence.request.payload), PairingCrypto::digest(published.request.payload));

    UUID sessionID = UUID::random();
    auto connected = send(pairing_.claimant, RendezvousRequest::Connect{sessionID});
    const auto& allocation = expectCase<RendezvousResponse::Allocation>(connected).value;
    EXPECT_EQ(allocation.sessionID, sessionID);
    EXPECT_EQ(host.nextOffer().sessionID, sessionID);
    auto relay = transport_.relayURLFor(allocation);
    EXPECT_EQ(relay.absoluteString(), service_.origin("ws") + "/v3/relay/" + std::to_string(allocation.relayShard));

    EXPECT_TRUE(std::holds_alternative<RendezvousResponse::Ok>(
        send(pairing_.claimant, RendezvousRequest::Cancel{sessionID})));
    EXPECT_EQ(transport_.hostControlURLFor(pairing_.route()).absoluteString(),
              service_.origin("ws") + serviceControlPath(pairing_.route()));
}

}  // namespace
}  // namespace vantely
