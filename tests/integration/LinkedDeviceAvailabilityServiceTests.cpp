// Linked-device availability against the real vantely-access-service on
// loopback (plain HTTP): a host that keeps its presence through its control
// connection is available until its lease ends, as a controller paired to it
// asks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/LocalNetwork/LinkedDeviceAvailability.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Until = std::optional<std::chrono::system_clock::time_point>;

class LinkedAvailabilityWithService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.answers());
        group_ = pairing_.pair().verify();
        host_.wallSeconds = runtime::wallSeconds;
    }

    /// The host registers its lease and publishes its first heartbeat.
    void keepHostPresent() {
        host_.candidates.set({{"198.20.0.10", 50000}});
        connection_ = host_.connect(service_.origin("ws") + serviceControlPath(host_.route()));
        host_.start(connection_);
        running_ = host_.run(connection_);
        ASSERT_TRUE(leaseExpiry()) << "the service never published the host's presence";
    }

    /// The host's presence lease end as the service tells the controller now.
    Until leaseExpiry() {
        for (int attempt = 0; attempt < 3000; ++attempt) {
            auto resolved = serviceRendezvous(
                client_, pairing_.claimant.sign(serviceRendezvousRequest(host_.route(), pairing_.claimant.device,
                                                                         RendezvousRequest::Resolve{})));
            if (const auto* direct = std::get_if<RendezvousResponse::Direct>(&resolved))
                return std::chrono::system_clock::time_point(std::chrono::seconds(direct->value.presence.expiresAt));
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    /// The service's transport, counting the exchanges it carries.
    RendezvousTransport countingTransport() {
        RendezvousTransportOptions options;
        options.executor = thread_.executor();
        auto transport = RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true, options);
        transport.send = [send = transport.send, exchanges = exchanges_](SignedPairing<RendezvousRequest> request) {
            ++*exchanges;
            return send(std::move(request));
        };
        return transport;
    }

    void TearDown() override {
        if (connection_) {
            connection_->close();
            try {
                host_.awaitEnd(running_);
            } catch (const std::exception&) {
                // A closed connection may end its run with the socket's own error.
            }
        }
    }

    LoopbackServiceStandIn service_;
    ServiceTestClient& client_ = service_.client();
    ServicePairing pairing_{client_};
    VerifiedDeviceGroup group_;
    HostControlHarness host_{pairing_.route(), &pairing_.owner};
    std::shared_ptr<HostControlConnection> connection_;
    runtime::Task<> running_;
    PeerThread thread_;
    std::shared_ptr<std::atomic<int>> exchanges_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<LinkedDeviceAvailability> availability_ = LinkedDeviceAvailability::create(
        pairing_.claimant.signer(), countingTransport(), [] { return std::chrono::system_clock::now(); },
        thread_.executor());
};

TEST_F(LinkedAvailabilityWithService, APresentHostIsAvailableUntilItsLeaseEnds) {
    keepHostPresent();
    const Until before = leaseExpiry();
    // Both ask at once: one exchange serves them.
    auto asking = runtime::spawn(thread_.executor(), availability_->availability({group_}));
    auto askingDirectly = runtime::spawn(
        thread_.executor(), availability_->availableUntil(group_.id, group_.hostID, pairing_.owner.device));
    const auto available = awaitOn(thread_.executor(), asking.value());
    const Until direct = awaitOn(thread_.executor(), askingDirectly.value());
    const Until after = leaseExpiry();

    ASSERT_TRUE(before && after && direct);
    EXPECT_EQ(available.size(), 1u);
    ASSERT_TRUE(available.contains(group_.hostID));
    EXPECT_EQ(available.at(group_.hostID), *direct);
    // Heartbeats may renew the lease meanwhile, never shorten it.
    EXPECT_LE(*before, *direct);
    EXPECT_LE(*direct, *after);
    EXPECT_GT(*direct, std::chrono::system_clock::now());
    EXPECT_EQ(exchanges_->load(), 1);
}

TEST_F(LinkedAvailabilityWithService, HostsWithoutAPresenceAreNotAvailable) {
    // The group's host has no control connection, and another host is unknown to the service.
    const Until absent = awaitOn(thread_.executor(),
                                 availability_->availableUntil(group_.id, group_.hostID, pairing_.owner.device));
    const auto stranger = TestDevice::make("Stranger's Mac");
    const Until unknown = awaitOn(thread_.executor(),
                                  availability_->availableUntil(group_.id, stranger.device.id, stranger.device));
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(unknown, std::nullopt);
    EXPECT_TRUE(awaitOn(thread_.executor(), availability_->availability({group_})).empty());
    EXPECT_EQ(exchanges_->load(), 2);
}

}  // namespace
}  // namespace vantely
