// The rendezvous transport against the real vantely-access-service on
// loopback (plain HTTP): signed requests of a paired host and its controller
// go through a transport built from the service's base URL and come back
// answered as the service answers them.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <thread>
#include <variant>

#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Result = RendezvousResponse::Result;

std::uint16_t freeLoopbackPort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

RendezvousTransportOptions optionsOn(runtime::asio::any_io_executor executor) {
    RendezvousTransportOptions options;
    options.executor = std::move(executor);
    return options;
}

class RendezvousTransportWithService : public ::testing::Test {
protected:
    void SetUp() override {
        for (int attempt = 0; attempt < 3000 && !serviceAnswers(client_); ++attempt) {
            ASSERT_TRUE(service_.running()) << "the service exited";
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(serviceAnswers(client_));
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

    TemporaryDirectory directory_;
    std::uint16_t port_ = freeLoopbackPort();
    BackgroundProcess service_{{VANTELY_ACCESS_SERVICE, "--listen", "127.0.0.1:" + std::to_string(port_), "--plain",
                                "--state", directory_.file("state.sqlite3")}};
    ServiceTestClient client_{ServiceTestAddress{"127.0.0.1", port_, "127.0.0.1", false}};
    ServicePairing pairing_{client_};
    PeerThread thread_;
    RendezvousTransport transport_ = RendezvousTransport::fromBaseURL(
        *URL::parse("http://127.0.0.1:" + std::to_string(port_)), true, optionsOn(thread_.executor()));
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
    EXPECT_EQ(relay.absoluteString(),
              "ws://127.0.0.1:" + std::to_string(port_) + "/v3/relay/" + std::to_string(allocation.relayShard));

    EXPECT_TRUE(std::holds_alternative<RendezvousResponse::Ok>(
        send(pairing_.claimant, RendezvousRequest::Cancel{sessionID})));
    EXPECT_EQ(transport_.hostControlURLFor(pairing_.route()).absoluteString(),
              "ws://127.0.0.1:" + std::to_string(port_) + serviceControlPath(pairing_.route()));
}

}  // namespace
}  // namespace vantely
