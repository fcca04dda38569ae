/*
 * Checks how `routed` wraps a prepared listener or host route so that starting, stopping and
 * closing it also drives its route updates. Each test builds networking for one client role,
 * prepares from it, runs the resulting callables on the test loop, and reads the effects from the
 * shared fake listener, the recorded port policies and the scripted link. A role that does not fit
 * is refused at prepare, before the listener factory runs. Where a test needs bound sockets, it
 * sets them on the fake before starting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/PeerTLS/PreparedTemporaryGuestRoute.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingError.hpp"
#include "VantelyLinkPlatform/Connectivity/RoutedNetworking.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ListenerRoutingTesting.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ScriptedMappingLink.hpp"

namespace vantely {
namespace {

using runtime::testing::TestLoop;
using testing::routingAdapter;
using testing::routingDemand;
using testing::routingFailureOf;
using testing::RoutingFakeListener;
using testing::routingStartOf;
using testing::RoutingStatus;
using testing::routingStopOf;
using testing::routingTemporaryStopOf;
using testing::ScriptedMappingLink;

/// The fake as the after-login worker drives it.
PreparedAfterLoginListener networkingAfterLoginListener(const std::shared_ptr<RoutingFakeListener>& listener,
                                                        const std::shared_ptr<std::atomic<int>>& refreshes) {
    PreparedAfterLoginListener prepared;
    prepared.start = routingStartOf(listener);
    // Ends at once without a peer, so a test can await `next` through the wrapper with no
    // connection behind it.
    prepared.next = []() -> runtime::asio::awaitable<std::optional<IncomingGatewayPeer>> { co_return std::nullopt; };
    // Counts the close but leaves the closure observer alone; only the fake's `closeByItself`
    // calls that.
    prepared.close = [listener] { ++listener->closes; };
    prepared.stop = routingStopOf(listener);
    // A coroutine lambda reads its captures from the closure object, so `prepared` must outlive
    // any awaitable it has handed out.
    prepared.refreshPolicy = [refreshes]() -> runtime::asio::awaitable<void> {
        ++*refreshes;
        co_return;
    };
    return prepared;
}

/// The fake as a temporary share drives its host route.
PreparedTemporaryHostRoute networkingHostRoute(const std::shared_ptr<RoutingFakeListener>& listener) {
    PreparedTemporaryHostRoute prepared;
    prepared.route = TemporarySharingRoute::localNetwork;
    prepared.start = routingStartOf(listener);
    prepared.closeAdmission = [listener] { ++listener->closes; };
    prepared.stop = routingTemporaryStopOf(listener);
    return prepared;
}

class ListenerRoutingNetworkingTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Closes the clients while the loop, clock and link still exist; the fixture's members are
        // destroyed only after this returns.
        for (const auto& client : clients) loop.run(client->close());
    }

    std::shared_ptr<MappingServiceClient> clientOf(MappingClientRole role) {
        auto client = MappingServiceClient::make({role, MappingPolicy{}, link, loop.executor(), virtualClock.clock()});
        // Kept so that TearDown can close it; a client made without going through here would be
        // left open.
        clients.push_back(client);
        return client;
    }
    ListenerRouteMapping::Context context() { return {loop.executor(), virtualClock.clock()}; }

    AfterLoginNetworking afterLogin(MappingClientRole role) {
        return routed(
            true, clientOf(role),
            [this](ListenerPortPolicy policy) {
                // Recording the policy shows both which role it carried and, when the list stays
                // empty, that the factory never ran.
                madePolicies.push_back(policy);
                return std::pair{networkingAfterLoginListener(listener, refreshes), routingAdapter(listener)};
            },
            context());
    }
    TemporarySharingNetworking temporary(MappingClientRole role) {
        return routed(
            true, clientOf(role),
            [this](const TemporaryHostRouteRequest&, ListenerPortPolicy policy) {
                madePolicies.push_back(policy);
                return std::pair{networkingHostRoute(listener), routingAdapter(listener)};
            },
            [](const TemporaryGuestRouteRequest&) -> PreparedTemporaryGuestRoute {
                // The distinctive exception lets a test see that a guest request reaches this
                // factory through the wrapper.
                throw std::runtime_error("guest prepared");
            },
            context());
    }

    TestLoop loop;
    runtime::VirtualClock virtualClock;
    // Its initialiser reads `virtualClock`, so it has to stay declared after it.
    std::shared_ptr<ScriptedMappingLink> link = std::make_shared<ScriptedMappingLink>(virtualClock.clock());
    std::vector<std::shared_ptr<MappingServiceClient>> clients;
    std::shared_ptr<RoutingFakeListener> listener = std::make_shared<RoutingFakeListener>();
    std::shared_ptr<std::atomic<int>> refreshes = std::make_shared<std::atomic<int>>(0);
    std::vector<ListenerPortPolicy> madePolicies;
};

// After-login networking needs a worker client and temporary sharing an app client. Building with
// the wrong role does not throw; the failure comes from the prepare call.
TEST_F(ListenerRoutingNetworkingTest, AClientOfTheWrongRoleMakesNothing) {
    auto afterLoginOnApp = afterLogin(MappingClientRole::app);
    EXPECT_EQ(routingFailureOf([&] { afterLoginOnApp.prepare(); }), ListenerMappingError::invalidBinding);
    auto temporaryOnWorker = temporary(MappingClientRole::worker);
    EXPECT_EQ(routingFailureOf([&] { temporaryOnWorker.prepareHost(TemporaryHostRouteRequest{}); }),
              ListenerMappingError::invalidBinding);
    EXPECT_TRUE(madePolicies.empty());
}

TEST_F(ListenerRoutingNetworkingTest, TheRoutedAfterLoginListenerRunsTheWrappedOne) {
    listener->sockets = {routingDemand(50000)};
    auto networking = afterLogin(MappingClientRole::worker);
    EXPECT_TRUE(networking.isQualified);
    auto prepared = networking.prepare();
    EXPECT_EQ(madePolicies, (std::vector<ListenerPortPolicy>{{MappingClientRole::worker}}));

    loop.run(prepared.start());
    EXPECT_EQ(listener->starts, 1);
    EXPECT_EQ(loop.run(prepared.next()), std::nullopt);
    loop.run(prepared.refreshPolicy());
    EXPECT_EQ(*refreshes, 1);
    // The fake's own stop does not count a close, so the single close expected below is the
    // wrapper's doing.
    loop.run(prepared.stop());
    EXPECT_EQ(listener->stops, 1);
    EXPECT_EQ(listener->closes, 1);
    EXPECT_EQ(listener->lastStatus(), RoutingStatus::stopped);
}

TEST_F(ListenerRoutingNetworkingTest, AWorkerListenerOnTheAppRangeFailsToStartAndIsClosed) {
    // A worker is refused port 57344, while 50000 in the test above starts normally.
    listener->sockets = {routingDemand(57344)};
    auto prepared = afterLogin(MappingClientRole::worker).prepare();
    EXPECT_EQ(routingFailureOf([&] { loop.run(prepared.start()); }), ListenerMappingError::invalidBinding);
    EXPECT_GE(listener->closes, 1);
    // The port is judged locally, so nothing has been sent to the service.
    EXPECT_EQ(link->requestCount(), 0u);
}

TEST_F(ListenerRoutingNetworkingTest, TheRoutedHostRouteKeepsItsRouteAndReportsPendingCleanup) {
    listener->sockets = {routingDemand(60000)};
    auto networking = temporary(MappingClientRole::app);
    auto prepared = networking.prepareHost(TemporaryHostRouteRequest{});
    EXPECT_EQ(madePolicies, (std::vector<ListenerPortPolicy>{{MappingClientRole::app}}));
    EXPECT_EQ(prepared.route, TemporarySharingRoute::localNetwork);
    EXPECT_THROW(networking.prepareGuest(TemporaryGuestRouteRequest{}), std::runtime_error);

    loop.run(prepared.start());
    // The fake's cleanup result is `complete` by default, so `pending` is the routing wrapper's
    // answer and not the listener's.
    EXPECT_EQ(loop.run(prepared.stop()), TemporarySharingCleanup::pending);
    EXPECT_EQ(listener->stops, 1);
    EXPECT_EQ(listener->lastStatus(), RoutingStatus::stopped);
}

TEST_F(ListenerRoutingNetworkingTest, ClosingAdmissionWithdrawsTheRoutes) {
    auto prepared = temporary(MappingClientRole::app).prepareHost(TemporaryHostRouteRequest{});
    loop.run(prepared.start());
    prepared.closeAdmission();
    // The second call must change nothing: one close and one stopped state remain.
    prepared.closeAdmission();
    // No sockets were set, so starting left no applied state and the stopped one, with no routes,
    // stands alone.
    EXPECT_EQ(listener->states(), (std::vector<ListenerRoutingState>{{RoutingStatus::stopped, {}}}));
    EXPECT_EQ(listener->closes, 1);
}

}  // namespace
}  // namespace vantely
