// The mapping-service client over the real link and service: when the
// service is killed while demands are declared, route observers learn that
// the state is gone, and the client recovers against the service it starts
// again, which then holds the whole book.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingServiceClient.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingXPCLink.hpp"
#include "tests/integration/MappingClient/MappingClientHome.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace {

/// Every route observation a subscriber was given, in order.
struct RecoveryTestObservations {
    std::mutex mutex;
    std::vector<MappingRouteObservation> seen;

    std::vector<MappingRouteObservation> copy() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

runtime::asio::awaitable<void> recoveryTestFollow(MappingRouteObservationStream stream,
                                                  std::shared_ptr<RecoveryTestObservations> observations) {
    for (;;) {
        auto next = stream.next();
        std::optional<MappingRouteObservation> observation = co_await std::move(next);
        if (!observation) co_return;
        std::lock_guard lock(observations->mutex);
        observations->seen.push_back(std::move(*observation));
    }
}

/// Whether the snapshot maps (or tries to map) every one of `demands`.
bool recoveryTestHolds(const MappingStateSnapshot& snapshot, const std::vector<MappingDemandSpec>& demands) {
    return std::all_of(demands.begin(), demands.end(), [&](const MappingDemandSpec& demand) {
        return std::any_of(snapshot.listeners.begin(), snapshot.listeners.end(),
                           [&](const ListenerMapping& mapping) { return mapping.listener == Listener::of(demand); });
    });
}

class MappingServiceClientRecoveryTest : public ::testing::Test {
protected:
    MappingServiceHome home;
    MappingClientDataHome dataHome{home.dataDirectory()};
    /// Recovery waits: the first recovery waits for nothing, later ones are moved on by the test.
    runtime::VirtualClock recoveryClock;
    PeerThread thread;
    std::shared_ptr<MappingServiceClient> client = makeClient();

    std::shared_ptr<MappingServiceClient> makeClient() {
        MappingXPCLink::Settings link;
        link.client = mappingClientSettings(home);
        link.clock = runtime::Clock::continuous();
        link.executor = thread.executor();
        return MappingServiceClient::make({.role = MappingClientRole::app,
                                           .policy = {},
                                           .link = MappingXPCLink::make(std::move(link)),
                                           .executor = thread.executor(),
                                           .clock = recoveryClock.clock()});
    }

    void TearDown() override { awaitOn(thread.executor(), client->close()); }
};

TEST_F(MappingServiceClientRecoveryTest, AKilledServiceIsToldAsLostAndTheWholeBookIsDeclaredToTheNextOne) {
    const std::vector<MappingDemandSpec> first{mappingClientDemand(45741)};
    const std::vector<MappingDemandSpec> second{mappingClientDemand(45742)};
    awaitOn(thread.executor(), client->declare(UUID::random(), first));
    const MappingStateSnapshot before = awaitOn(thread.executor(), client->declare(UUID::random(), second));
    ASSERT_TRUE(recoveryTestHolds(before, {first[0], second[0]}));

    auto observations = std::make_shared<RecoveryTestObservations>();
    runtime::spawn(thread.executor(), recoveryTestFollow(client->routeObservations(), observations));
    ASSERT_TRUE(eventually([&] { return !observations->copy().empty(); }));
    const MappingRouteObservation current = observations->copy().back();

    const auto killed = home.servingPid("app");
    ASSERT_TRUE(killed);
    ASSERT_EQ(::kill(*killed, SIGKILL), 0);

    // Recovered: a snapshot of the new instance that holds both scopes' demands.
    const auto recovered = [&](const MappingRouteObservation& observation) {
        return observation.snapshot && observation.snapshot->instance != before.instance &&
               recoveryTestHolds(*observation.snapshot, {first[0], second[0]});
    };
    ASSERT_TRUE(eventually([&] {
        const auto seen = observations->copy();
        if (std::any_of(seen.begin(), seen.end(), recovered)) return true;
        // A loaded machine may fail the first recovery (the new service slow
        // to accept): the next one waits on virtual time, moved on here.
        if (auto deadline = recoveryClock.nextDeadline()) recoveryClock.advance(*deadline - recoveryClock.now());
        return false;
    }));
    const auto seen = observations->copy();
    const auto lost = std::find_if(seen.begin(), seen.end(), [&](const MappingRouteObservation& observation) {
        return observation.sequence > current.sequence;
    });
    ASSERT_NE(lost, seen.end());
    EXPECT_EQ(lost->sequence, current.sequence + 1);
    EXPECT_FALSE(lost->snapshot) << "the loss is told before any state of the next service";
    ASSERT_NE(std::next(lost), seen.end());
    EXPECT_EQ(std::next(lost)->sequence, current.sequence + 2);
    EXPECT_NE(home.servingPid("app"), killed);
}

}  // namespace
}  // namespace vantely::testing
