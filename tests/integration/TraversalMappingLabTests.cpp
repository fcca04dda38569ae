// The traversal mapping service on ua behind the lab's home router
// (miniupnpd in gw), with the system's providers following ua's network.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PortMappingEngine/MappingCoordinatorEnvironment.hpp"
#include "PortMappingProviders/FollowEnvironment.hpp"
#include "PortMappingProviders/FollowNetwork.hpp"
#include "PortMappingProviders/ProviderSelection.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingCoordinator.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingService.hpp"
#include "tests/VantelyAccessClient/TraversalMapping/TraversalMappingTesting.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely {
namespace {

using testing::awaitOn;
using testing::NetLab;

/// A service as the live one is made, over a scratch journal and on the
/// calling thread's namespace, whose coordinator and network loop the test
/// ends.
class LabTraversalMapping {
    // First, so that it outlives everything that runs on it.
    testing::PeerThread peer_;

public:
    // Both callbacks keep a copy of what they start, a coordinator or a follower task, because the
    // destructor needs those handles to end the work. They capture this, so that work must be over
    // before the members go.
    LabTraversalMapping() {
        service = TraversalMappingService::make(TraversalMappingService::Dependencies{
            .executor = peer_.executor(),
            .makeCoordinator = [this]() -> runtime::asio::awaitable<std::shared_ptr<MappingCoordinator>> {
                auto making = makeTraversalMappingCoordinator(folder_.environment(), "lab", {"lab"},
                                                              MappingCoordinatorEnvironment::live(peer_.executor()));
                auto coordinator = co_await std::move(making);
                // The lock is taken after the await, so it is not held while the coroutine is
                // suspended.
                std::lock_guard lock(mutex_);
                coordinators_.push_back(coordinator);
                co_return coordinator;
            },
            .follow = [this](std::shared_ptr<MappingCoordinator> coordinator) -> runtime::asio::awaitable<void> {
                auto following = runtime::spawn(peer_.executor(),
                                                followNetwork(std::move(coordinator), ProviderSelection::all,
                                                              FollowEnvironment::live(peer_.executor())));
                {
                    // The inner scope releases the lock before the join below suspends. Otherwise
                    // the destructor could wait on the mutex for as long as the follower runs.
                    std::lock_guard lock(mutex_);
                    followers_.push_back(following);
                }
                // Joining keeps this coroutine alive as long as the follower, so the service sees
                // following end when the follower is done or cancelled.
                auto joining = following.join();
                co_await std::move(joining);
            },
        });
    }
    // Ends the followers first and the coordinators second, since a follower works on its
    // coordinator. Doing this in the body matters: the scratch folder, the mutex and the lists are
    // declared after the service and so are destroyed before it.
    ~LabTraversalMapping() {
        std::vector<runtime::Task<void>> followers;
        std::vector<std::shared_ptr<MappingCoordinator>> coordinators;
        {
            // The lists are swapped out under the lock and worked through without it. Waiting with
            // the mutex held could block a callback on the peer thread that needs it to finish.
            std::lock_guard lock(mutex_);
            followers.swap(followers_);
            coordinators.swap(coordinators_);
        }
        for (const auto& follower : followers) {
            follower.cancel();
            // Cancelling just asks the task to stop. The join waits until it really has.
            awaitOn(peer_.executor(), follower.join());
        }
        for (const auto& coordinator : coordinators) awaitOn(peer_.executor(), coordinator->stop());
    }

    std::shared_ptr<TraversalMappingLease> open(std::uint16_t port, TransportProtocol transport) {
        return awaitOn(peer_.executor(), testing::openTraversalLease(service, port, transport));
    }
    /// The lease's first update that `wanted` accepts; nothing when its updates end first.
    template <class Wanted>
    std::optional<TraversalMappingUpdate> updateWhere(const std::shared_ptr<TraversalMappingLease>& lease,
                                                      Wanted wanted) {
        // Updates that do not match are dropped, for example one that arrives while a single
        // family is mapped. The loop has no time limit of its own and ends with a match or with
        // the end of the lease's updates.
        for (;;) {
            auto update = awaitOn(peer_.executor(), testing::nextTraversalUpdate(lease));
            if (!update || wanted(*update)) return update;
        }
    }

    std::shared_ptr<TraversalMappingService> service;

private:
    testing::ScratchDataFolder folder_;
    std::mutex mutex_;
    std::vector<runtime::Task<void>> followers_;
    std::vector<std::shared_ptr<MappingCoordinator>> coordinators_;
};

class TraversalMappingLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() { build({"internet", "upnp"}); }
    void TearDown() override {
        // Restarts the router in the mode the suite expects, so that a test does not start with
        // its predecessor's mappings. Without a lab there is no router to restart.
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }

    /// Whether the router forwards external `port` (its port-forwarding rules).
    static bool routerForwards(std::uint16_t port) {
        // Asks the firewall inside gw and not the service, so the answer is independent of what
        // the leases claim.
        const auto rules =
            testing::runProcess(
                NetLab::inside(prefix_, "gw", {"nft", "list", "chain", "inet", "filter", "prerouting_miniupnpd"}))
                .output;
        return rules.find("dport " + std::to_string(port)) != std::string::npos;
    }
};

// Opens four leases, waits until each is mapped in both families, then closes them in stages while
// watching the router's own rules.
TEST_F(TraversalMappingLab, LeasesReportTheRoutersWANEndpointsAndTheirCloseRemovesTheMappings) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        // A new thread starts in the network namespace of the thread that creates it, so the
        // service's peer thread has to be made in here to see ua's interfaces.
        LabTraversalMapping mapping;
        const auto udp = mapping.open(41400, TransportProtocol::udp);
        // Same port and transport as the lease above, which is the case where two leases share a
        // mapping.
        const auto sharing = mapping.open(41400, TransportProtocol::udp);
        const auto high = mapping.open(49200, TransportProtocol::tcp);
        // The two TCP ports lie on either side of 49152, where the dynamic port range begins.
        const auto low = mapping.open(49151, TransportProtocol::tcp);
        // Both families are mapped: IPv4 by the router's WAN address, IPv6
        // by ua's own global address through the router's firewall.
        const auto wanEndpoint = [](const TraversalMappingUpdate& update) -> std::optional<TraversalEndpoint> {
            for (const auto& endpoint : update.endpoints)
                if (endpoint.address == NetLab::upnpRouterWANAddress) return endpoint;
            return std::nullopt;
        };
        const auto bothFamilies = [&](const TraversalMappingUpdate& update) {
            // One endpoint must carry the router's WAN address and there must be two in total. An
            // update that so far holds just the IPv4 endpoint has size 1 and is passed over.
            return wanEndpoint(update) && update.endpoints.size() == 2;
        };

        const auto udpMapped = mapping.updateWhere(udp, bothFamilies);
        ASSERT_TRUE(udpMapped);
        // The external UDP port need not be the 41400 that was asked for, so it is read from the
        // update and used for the router checks below.
        const auto udpPort = wanEndpoint(*udpMapped)->port;
        EXPECT_NE(udpPort, 0);
        EXPECT_TRUE(udpMapped->mappedTCPPorts.empty());
        const auto sharingMapped = mapping.updateWhere(sharing, bothFamilies);
        ASSERT_TRUE(sharingMapped);
        EXPECT_EQ(wanEndpoint(*sharingMapped), wanEndpoint(*udpMapped)) << "one slot serves both leases";

        const auto highMapped = mapping.updateWhere(high, bothFamilies);
        ASSERT_TRUE(highMapped);
        // For TCP the external port is expected to be the requested one, unlike the UDP lease
        // above, where any nonzero port will do.
        EXPECT_EQ(wanEndpoint(*highMapped), (TraversalEndpoint{NetLab::upnpRouterWANAddress, 49200}));
        EXPECT_EQ(highMapped->mappedTCPPorts, std::vector<std::uint16_t>{49200}) << "IPv4 alone lists its port";

        const auto lowMapped = mapping.updateWhere(low, bothFamilies);
        ASSERT_TRUE(lowMapped);
        EXPECT_EQ(wanEndpoint(*lowMapped), (TraversalEndpoint{NetLab::upnpRouterWANAddress, 49151}));
        // The port is mapped like the other one, as the endpoint shows, but it is left out of the
        // TCP port list.
        EXPECT_TRUE(lowMapped->mappedTCPPorts.empty()) << "49151 lies below the dynamic range";

        EXPECT_TRUE(routerForwards(udpPort));
        EXPECT_TRUE(routerForwards(49200));
        udp->close();
        EXPECT_TRUE(routerForwards(udpPort)) << "the other lease still holds the mapping";
        sharing->close();
        high->close();
        low->close();
        // Closing a lease returns before the router has dropped its rule, so the check is repeated
        // until both ports are gone or the wait runs out.
        EXPECT_TRUE(testing::eventually([&] { return !routerForwards(udpPort) && !routerForwards(49200); }))
            << "the router still forwards what the closed leases held";
    });
}

}  // namespace
}  // namespace vantely
