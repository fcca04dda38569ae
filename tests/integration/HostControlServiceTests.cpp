// The host's control connection against the real vantely-access-service on
// loopback (plain WebSocket), with a controller paired to the host; and its
// lease and a source observation taken with clocks a little off the service's.

#include <gtest/gtest.h>

#include "VantelyAccessClient/Relay/HostControlTimings.hpp"
#include "VantelyAccessClient/Routes/SourceObservation.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class HostControlWithService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.answers());
        pairing_.pair();
        host_.wallSeconds = runtime::wallSeconds;
    }

    std::shared_ptr<HostControlConnection> connect() {
        return host_.connect(service_.origin("ws") + serviceControlPath(host_.route()));
    }

    /// The heartbeat behind the host's direct offer, once its sequence reaches `sequence`.
    RendezvousRequest::Heartbeat awaitPublished(std::uint64_t sequence) {
        for (int attempt = 0; attempt < 3000; ++attempt) {
            auto resolved = serviceRendezvous(client_, pairing_.claimant.sign(serviceRendezvousRequest(
                                                           host_.route(), pairing_.claimant.device,
                                                           RendezvousRequest::Resolve{})));
            if (const auto* direct = std::get_if<RendezvousResponse::Direct>(&resolved)) {
                const auto& presence = direct->value.presence;
                presence.request.verify(pairing_.owner.device.publicKey, pairing_.owner.device.id);
                EXPECT_EQ(presence.leaseID, host_.leaseID);
                auto heartbeat = std::get<RendezvousRequest::Heartbeat>(presence.request.payload.operation);
                if (heartbeat.sequence >= sequence) return heartbeat;
            }
            std::this_thread::sleep_for(10ms);
        }
        throw std::runtime_error("the service never published heartbeat " + std::to_string(sequence));
    }

    /// New candidates and the change signal: the next heartbeat carries them.
    void changeCandidates(const std::shared_ptr<HostControlConnection>& connection, std::uint16_t port) {
        host_.candidates.set({{"198.20.0.10", port}});
        connection->signalChanged();
    }

    LoopbackServiceStandIn service_;
    ServiceTestClient& client_ = service_.client();
    ServicePairing pairing_{client_};
    HostControlHarness host_{pairing_.route(), &pairing_.owner};
};

TEST_F(HostControlWithService, TheHostRegistersKeepsItsPresenceReceivesOffersAndIsAnswered) {
    host_.candidates.set({{"198.20.0.10", 50000}});
    auto connection = connect();
    host_.start(connection);
    // The service saw the host on loopback, which is no address to publish.
    EXPECT_FALSE(connection->hasObservedAddress());
    auto running = host_.run(connection);

    // The start-up and the service's first refresh each ask for a heartbeat:
    // the second goes out once the first was acknowledged, and a change
    // brings the third.
    auto second = awaitPublished(2);
    EXPECT_EQ(second.sequence, 2u);
    EXPECT_EQ(second.candidates, (std::vector<DirectRouteCandidate>{{"198.20.0.10", 50000}}));
    changeCandidates(connection, 50003);
    auto third = awaitPublished(3);
    EXPECT_EQ(third.sequence, 3u);
    EXPECT_EQ(third.candidates, (std::vector<DirectRouteCandidate>{{"198.20.0.10", 50003}}));

    const UUID sessionID = UUID::random();
    auto connected = serviceRendezvous(client_, pairing_.claimant.sign(serviceRendezvousRequest(
                                                    host_.route(), pairing_.claimant.device,
                                                    RendezvousRequest::Connect{sessionID})));
    const auto& allocation = expectCase<RendezvousResponse::Allocation>(connected).value;
    auto offer = host_.awaitOffer(1);
    EXPECT_EQ(offer.sessionID, sessionID);
    EXPECT_EQ(offer.role, RelayRole::host);
    EXPECT_EQ(offer.relayShard, allocation.relayShard);

    // A tick: the service answers the ping, and the run goes on to acknowledge
    // two more heartbeats, the second sent only after the pong was handled.
    host_.awaitOnlySleeper(HostControlTimings::pingInterval);
    host_.clock.advance(HostControlTimings::pingInterval);
    for (std::uint64_t next = 4; next <= 5; ++next) {
        changeCandidates(connection, static_cast<std::uint16_t>(50000 + next));
        EXPECT_EQ(awaitPublished(next).sequence, next);
    }
    EXPECT_FALSE(running.isFinished());

    connection->close();
    auto ending = failureOf([&] { host_.awaitEnd(running); });
    EXPECT_TRUE(ending == "nothing" || ending == "PeerTLSError.closed" || ending.rfind("system:", 0) == 0) << ending;
}

/// How far the host's and a controller's wall clocks are off the service's.
struct ControlClockSkewCase {
    const char* label;
    std::int64_t host;
    std::int64_t controller;
};

class HostControlClockSkew : public HostControlWithService,
                             public ::testing::WithParamInterface<ControlClockSkewCase> {};

// The host checks the lease in `ready` and its source observation against
// its own clock, and a controller the observation against its own: clocks a
// little off the service's still take what it grants.
TEST_P(HostControlClockSkew, TheLeaseAndASourceObservationHold) {
    const ControlClockSkewCase& skew = GetParam();
    host_.wallSeconds = [offset = skew.host] { return runtime::wallSeconds() + offset; };
    auto connection = connect();
    host_.start(connection);

    SourceObservationOptions options;
    options.wallSeconds = host_.wallSeconds;
    options.executor = host_.thread.executor();
    auto observation =
        awaitOn(host_.thread.executor(),
                SourceObservation::observe(service_.origin("ws") + serviceControlPath(host_.route()), "127.0.0.1",
                                           {50000}, host_.openRequest().payload, pairing_.owner.signer(),
                                           HostControlTimings::sourceObservationLimit, options));
    EXPECT_EQ(observation.address, "127.0.0.1");
    // The service saw the host on loopback; a controller judges the rest as it would a public address.
    observation.address = "198.20.0.10";
    EXPECT_EQ(observation.candidates(host_.route(), pairing_.owner.device, host_.leaseID,
                                     runtime::wallSeconds() + skew.controller),
              (std::vector<DirectRouteCandidate>{{"198.20.0.10", 50000}}));
    connection->close();
}

INSTANTIATE_TEST_SUITE_P(Clocks, HostControlClockSkew,
                         ::testing::Values(ControlClockSkewCase{"BothBehind", -2, -2},
                                           ControlClockSkewCase{"BothAhead", 2, 2},
                                           ControlClockSkewCase{"HostAheadControllerBehind", 2, -2},
                                           ControlClockSkewCase{"HostBehindControllerAhead", -2, 2}),
                         [](const ::testing::TestParamInfo<ControlClockSkewCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace vantely
