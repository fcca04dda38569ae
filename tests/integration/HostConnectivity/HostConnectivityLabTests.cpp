// A worker's routed host listener in the lab's ua, behind the home router
// (miniupnpd in gw): its port lies in the worker's range, the mapping service it starts
// maps it at the router, its relay standby stands by at the access service
// and publishes the mapped port there, controllers outside and on the LAN
// reach it and are counted by kind, a killed mapping service comes back
// without the listener being touched, and a stop withdraws the routes and
// the router's mapping. The application's temporary host route is mapped
// and stands by at the service in the same way; a stranger to it gets
// relay tunnels up to the standby's cap, yet never reaches the screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "tests/integration/HostConnectivity/HostConnectivityLab.hpp"

namespace vantely {
namespace {

using testing::eventually;
using testing::HostRouting;
using testing::LabPeerProcess;
using testing::NetLab;

bool mappedAtTheRouter(const HostRouting& routing) {
    return routing.status == "candidatesAvailable" && routing.ipv4PortAt(NetLab::upnpRouterWANAddress).has_value();
}

class HostConnectivityLab : public testing::HostConnectivityLabSuite {
protected:
    /// A worker host that the router maps; its listener's port and the router's outside port.
    struct MappedHost {
        std::unique_ptr<LabPeerProcess> process;
        std::uint16_t port = 0;
        std::uint16_t outsidePort = 0;
    };
    MappedHost startMappedHost() {
        MappedHost host{startHost()};
        host.port = readyPort(*host.process);
        if (auto mapped = awaitRouting(*host.process, mappedAtTheRouter))
            host.outsidePort = *mapped->ipv4PortAt(NetLab::upnpRouterWANAddress);
        return host;
    }
    static std::string outsideEndpoint(const MappedHost& host) {
        return NetLab::upnpRouterWANAddress + ":" + std::to_string(host.outsidePort);
    }
    static std::string lanEndpoint(const MappedHost& host) {
        return NetLab::upnpAddressOfA + ":" + std::to_string(host.port);
    }
};

TEST_F(HostConnectivityLab, AWorkerListenerBindsInItsRangeStandsByAndIsPublishedWithItsMappedPort) {
    SKIP_WITHOUT_LAB();
    auto host = startMappedHost();
    ASSERT_NE(host.port, 0) << host.process->output();
    EXPECT_GE(host.port, 49152);
    EXPECT_LE(host.port, 57343);
    ASSERT_NE(host.outsidePort, 0) << host.process->output();

    const auto seen = statuses(*host.process);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "mapping") << host.process->output();
    auto installed = awaitSnapshot(*host.process, [](const LinkConnectivitySnapshot& snapshot) {
        return snapshot.isRunning && snapshot.mapping == LinkConnectivitySnapshot::Mapping::installed &&
               snapshot.relay == LinkConnectivitySnapshot::Relay::standingBy;
    });
    ASSERT_TRUE(installed) << host.process->output();
    EXPECT_GE(installed->mappedListeners, 1);
    EXPECT_TRUE(eventually([&] { return routerMaps(host.port); })) << routerListing();
    EXPECT_TRUE(eventually([&] {
        const auto ports = publishedPorts();
        return std::find(ports.begin(), ports.end(), host.outsidePort) != ports.end();
    })) << "the service never offered port "
        << host.outsidePort;
    EXPECT_EQ(host.process->finish(), 0) << host.process->output();
}

TEST_F(HostConnectivityLab, TheOutsideComesDirectAndTheLANLocal) {
    SKIP_WITHOUT_LAB();
    auto host = startMappedHost();
    ASSERT_NE(host.outsidePort, 0) << host.process->output();

    auto outside = startController("stun", outsideEndpoint(host));
    ASSERT_TRUE(outside->await("connected", patience)) << outside->output();
    EXPECT_TRUE(awaitSnapshot(*host.process, [](const LinkConnectivitySnapshot& snapshot) {
        return snapshot.directConnections == 1 && snapshot.localConnections == 0;
    })) << host.process->output();

    auto neighbour = startController("ub", lanEndpoint(host));
    ASSERT_TRUE(neighbour->await("connected", patience)) << neighbour->output();
    EXPECT_TRUE(awaitSnapshot(*host.process, [](const LinkConnectivitySnapshot& snapshot) {
        return snapshot.directConnections == 1 && snapshot.localConnections == 1;
    })) << host.process->output();

    EXPECT_EQ(outside->finish(), 0);
    EXPECT_EQ(neighbour->finish(), 0);
    EXPECT_EQ(host.process->finish(), 0) << host.process->output();
}

TEST_F(HostConnectivityLab, AKilledMappingServiceLeavesTheListenerAndItsCandidatesReturn) {
    SKIP_WITHOUT_LAB();
    auto host = startMappedHost();
    ASSERT_NE(host.outsidePort, 0) << host.process->output();
    const auto before = routings(*host.process).size();

    const auto service = home_.servingPid("worker");
    ASSERT_TRUE(service);
    ASSERT_EQ(::kill(*service, SIGKILL), 0);

    auto lost = awaitRouting(
        *host.process, [](const HostRouting& routing) { return routing.status == "serviceUnavailable"; }, before);
    ASSERT_TRUE(lost) << host.process->output();
    const auto all = routings(*host.process);
    const auto lostAt = static_cast<std::size_t>(
        std::find_if(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(),
                     [](const HostRouting& routing) { return routing.status == "serviceUnavailable"; }) -
        all.begin());
    auto back = awaitRouting(*host.process, mappedAtTheRouter, lostAt + 1);
    ASSERT_TRUE(back) << host.process->output();

    // The same listener all along: ready once, on its port, and reachable through the new mapping.
    EXPECT_EQ(host.process->all("ready").size(), 1u);
    const std::string endpoint =
        NetLab::upnpRouterWANAddress + ":" + std::to_string(*back->ipv4PortAt(NetLab::upnpRouterWANAddress));
    auto outside = startController("stun", endpoint);
    EXPECT_TRUE(outside->await("connected", patience)) << outside->output();
    EXPECT_EQ(outside->finish(), 0);
    EXPECT_EQ(host.process->finish(), 0) << host.process->output();
}

TEST_F(HostConnectivityLab, AStopWithdrawsTheRoutesAndTheRouterForgetsTheMapping) {
    SKIP_WITHOUT_LAB();
    auto host = startMappedHost();
    ASSERT_NE(host.outsidePort, 0) << host.process->output();
    ASSERT_TRUE(eventually([&] { return routerMaps(host.port); })) << routerListing();

    ASSERT_TRUE(host.process->tell("stop"));
    ASSERT_TRUE(host.process->await("stopped", patience)) << host.process->output();
    EXPECT_EQ(statuses(*host.process).back(), "stopped");
    EXPECT_TRUE(awaitSnapshot(*host.process, [](const LinkConnectivitySnapshot& snapshot) {
        return !snapshot.isRunning && snapshot.cleanupUnconfirmed;
    })) << host.process->output();
    EXPECT_TRUE(eventually([&] { return !routerMaps(host.port); })) << routerListing();
    EXPECT_EQ(host.process->finish(), 0) << host.process->output();
}

TEST_F(HostConnectivityLab, AnAppShareBindsInTheAppRangeAndStandsByAtTheService) {
    SKIP_WITHOUT_LAB();
    auto share = startShare();
    ASSERT_TRUE(share->await("invitation", patience)) << share->output();
    publishShare();
    ASSERT_TRUE(share->tell("start"));
    const auto port = readyPort(*share);
    ASSERT_NE(port, 0) << share->output();
    EXPECT_GE(port, 57344);
    ASSERT_TRUE(awaitRouting(*share, mappedAtTheRouter)) << share->output();
    EXPECT_TRUE(awaitSnapshot(*share, [](const LinkConnectivitySnapshot& snapshot) {
        return snapshot.isRunning && snapshot.mapping == LinkConnectivitySnapshot::Mapping::installed &&
               snapshot.relay == LinkConnectivitySnapshot::Relay::standingBy;
    })) << share->output();

    ASSERT_TRUE(share->tell("stop"));
    EXPECT_EQ(share->await("stopped", patience), "pending") << share->output();
    EXPECT_EQ(statuses(*share).back(), "stopped");
    EXPECT_EQ(share->finish(), 0) << share->output();
}

/// A screen server (Xvnc) in ua on its loopback `port`, stopped when it goes.
class HostConnectivityScreen {
public:
    HostConnectivityScreen(const std::string& prefix, std::uint16_t port)
        : prefix_(prefix),
          started_(NetLab::startDaemon(
              prefix, "ua", "xvnc",
              {"Xvnc", "-localhost", "-SecurityTypes", "None", "-displayfd", "2", "-rfbport", std::to_string(port)})) {}
    ~HostConnectivityScreen() {
        if (started_) NetLab::stopDaemon(prefix_, "xvnc");
    }
    bool started() const { return started_; }

private:
    std::string prefix_;
    bool started_;
};

TEST_F(HostConnectivityLab, AStrangerToAnAppShareGetsTunnelsUpToTheStandbysCapButNeverTheScreen) {
    SKIP_WITHOUT_LAB();
    constexpr std::uint16_t screenPort = 5900;
    HostConnectivityScreen screen(prefix_, screenPort);
    ASSERT_TRUE(screen.started());
    ASSERT_TRUE(eventually([] { return listensInUA(screenPort); }));

    auto share = startShare();
    ASSERT_TRUE(share->await("invitation", patience)) << share->output();
    publishShare();
    ASSERT_TRUE(share->tell("start"));
    const auto port = readyPort(*share);
    ASSERT_GE(port, 57344) << share->output();
    ASSERT_TRUE(awaitSnapshot(*share, [](const LinkConnectivitySnapshot& snapshot) {
        return snapshot.relay == LinkConnectivitySnapshot::Relay::standingBy;
    })) << share->output();

    // One more route than the standby keeps tunnels for, all at once.
    const std::size_t tunnels = RelayHostScope::maximumTunnels;
    auto stranger = startStranger("stun", tunnels + 1);
    const auto answered = [&] { return stranger->all("tunnel").size() + stranger->all("refused").size(); };
    ASSERT_TRUE(eventually([&] { return answered() == tunnels + 1 || !stranger->running(); }, 2 * patience))
        << stranger->output();
    EXPECT_EQ(stranger->all("tunnel").size(), tunnels) << stranger->output();
    EXPECT_EQ(stranger->all("refused").size(), 1u) << stranger->output();

    // The tunnels reach the share's listener, which admits no one without the share's proof.
    EXPECT_TRUE(eventually([&] { return !establishedInUA(port).empty(); }));
    EXPECT_EQ(establishedInUA(screenPort), "");
    EXPECT_FALSE(share->first("guest")) << share->output();

    EXPECT_EQ(stranger->finish(), 0) << stranger->output();
    EXPECT_EQ(share->finish(), 0) << share->output();
}

}  // namespace
}  // namespace vantely
