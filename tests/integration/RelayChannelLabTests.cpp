// Two acknowledged channels meeting on the service's relay carry 16 MiB each
// way at once through one relay session, byte for byte: on loopback, each
// end on its own loop, and in the lab, the host behind one NAT and its
// controller behind another, each joined over TLS to the service's own name.

#include <gtest/gtest.h>

#include "tests/VantelyAccessClient/Relay/RelayJoinTesting.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

std::uint16_t unusedPortForRelayService() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

class RelayChannelService : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            VANTELY_ACCESS_SERVICE, "--listen", "127.0.0.1:" + std::to_string(port_), "--plain", "--state",
            directory_.file("state.sqlite3")});
        for (int attempt = 0; attempt < 3000 && !serviceAnswers(client_); ++attempt) {
            ASSERT_TRUE(service_->running()) << "the service exited";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(serviceAnswers(client_));
    }

    URL relayURL(const RelayAllocation& allocation) const {
        return *URL::parse("ws://127.0.0.1:" + std::to_string(port_) + "/v3/relay/" +
                           std::to_string(allocation.relayShard));
    }

    TemporaryDirectory directory_;
    std::uint16_t port_ = unusedPortForRelayService();
    std::unique_ptr<BackgroundProcess> service_;
    ServiceTestClient client_{ServiceTestAddress{"127.0.0.1", port_, std::nullopt, false}};
};

TEST_F(RelayChannelService, SixteenMebibytesCrossEachWayThroughOneSessionByteForByte) {
    ServicePairing pairing(client_);
    pairing.pair();
    ServiceTestHost host(client_, pairing.owner, pairing.route());
    host.registerLease();
    host.heartbeat();
    auto connect = pairing.claimant.sign(serviceRendezvousRequest(pairing.route(), pairing.claimant.device,
                                                                  RendezvousRequest::Connect{UUID::random()}));
    const auto controllerAllocation = expectCase<RendezvousResponse::Allocation>(serviceRendezvous(client_, connect)).value;
    const auto hostAllocation = host.nextOffer();

    constexpr std::uint64_t eachWay = 16 << 20;
    const auto [atHost, atController] = exchangeBothWays([&](std::size_t end, RelayEndsMeeting& meeting) {
        const auto& allocation = end == 0 ? hostAllocation : controllerAllocation;
        PeerThread loop;
        return exchangeOverRelay(loop.executor(), relayURL(allocation), allocation,
                                 end == 0 ? pairing.owner : pairing.claimant, eachWay, meeting);
    });

    EXPECT_EQ(atController.received, atHost.sent);
    EXPECT_EQ(atHost.received, atController.sent);
    EXPECT_EQ(atHost.sent.size(), 32u);
}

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
