// A worker's routed host listener in the lab's ua, behind the home router
// (miniupnpd in gw): its port lies in the worker's range, the mapping service it starts
// maps it at the router, its relay standby stands by at the access service
// and publishes the mapped port there, controllers outside and on the LAN
// reach it and are counted by kind, a killed mapping service comes back
// without the listener being touched, and a stop withdraws the routes and
// the router's mapping; the journals both ends keep hold no address, link
// or key. The application's temporary host route is mapped
// and stands by at the service in the same way; a stranger to it gets
// relay tunnels up to the standby's cap, yet never reaches the screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticSummary.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "tests/integration/HostConnectivity/HostConnectivityLab.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using testing::eventually;
using testing::HostRouting;
using testing::LabPeerProcess;
using testing::NetLab;

/// The first text in `text` that reads as an IPv4 address (four dotted
/// numbers) or an IPv6 one (a run of hex digits and colons holding two colons
/// or more, which compact JSON never has outside a string); empty when none.
std::string addressLike(const std::string& text) {
    const auto isHexOrColon = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':'; };
    const auto isDigitOrDot = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; };
    for (std::size_t start = 0; start < text.size();) {
        if (!isHexOrColon(text[start]) && !isDigitOrDot(text[start])) {
            ++start;
            continue;
        }
        auto end = start;
        while (end < text.size() && isHexOrColon(text[end])) ++end;
        const auto hexRun = text.substr(start, end - start);
        if (std::count(hexRun.begin(), hexRun.end(), ':') >= 2) return hexRun;
        end = start;
        while (end < text.size() && isDigitOrDot(text[end])) ++end;
        const auto dottedRun = text.substr(start, end - start);
        if (std::count(dottedRun.begin(), dottedRun.end(), '.') >= 3) return dottedRun;
        start = std::max(end, start + 1);
    }
    return "";
}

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

    /// The diagnostics archive of the run's journals: records of both roles,
    /// and no address, link or key anywhere in them.
    void expectTheJournalsHoldNoAddressLinkOrKey() {
        const auto archive = journalFolder() + ".zip";
        auto journal = LinkDiagnosticsJournal::create(DiagnosticsJournalRole::app, journalFolder());
        testing::awaitOn(traversalExecutor(), journal->exportTo(LinkDiagnosticSummary{}, archive));
        const auto listing = testing::runProcess({"zipinfo", "-1", archive}).output;
        EXPECT_NE(listing.find("/worker-0.jsonl"), std::string::npos) << listing;
        EXPECT_NE(listing.find("/app-0.jsonl"), std::string::npos) << listing;
        const auto records = testing::runProcess({"unzip", "-p", archive, "*.jsonl"}).output;
        EXPECT_NE(records.find("\"network\""), std::string::npos) << "the host's connectivity was journaled";
        EXPECT_EQ(addressLike(records), "") << "an address in the journals";
        const std::regex uuid("[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}");
        std::function<void(const coding::JSON&)> expectAbsent = [&](const coding::JSON& value) {
            if (value.is_string()) {
                const auto& text = value.get_ref<const std::string&>();
                if (text.size() >= 16 && !std::regex_match(text, uuid)) {
                    EXPECT_EQ(records.find(text), std::string::npos) << "a key or link of the devices: " << text;
                }
            } else if (value.is_structured()) {
                for (const auto& inner : value) expectAbsent(inner);
            }
        };
        for (const auto& secrets : secretFiles()) expectAbsent(coding::JSON::parse(secrets));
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
    expectTheJournalsHoldNoAddressLinkOrKey();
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
