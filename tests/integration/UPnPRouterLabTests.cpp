// The lab's home router (miniupnpd in gw) as the LAN's hosts see it through
// the stock UPnP and NAT-PMP clients, and its modes, restarts and reboots.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/NetLab.hpp"

namespace vantely {
namespace {

using testing::NetLab;
using testing::runProcess;

class UPnPRouterLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() { build({"internet", "upnp"}); }

    /// Every test leaves the router as the suite built it.
    void TearDown() override {
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }

    static testing::ProcessResult run(const std::string& role, const std::vector<std::string>& command,
                                      const std::string& prefix = prefix_) {
        return runProcess(NetLab::inside(prefix, role, command));
    }
    /// natpmpc's request of a TCP mapping of `port` to the same port of ua.
    /// On a loaded machine natpmpc resends its address request, and may then
    /// read the router's second answer to it as the mapping's answer (it
    /// prints "protocol UNKNOWN" and the address's bytes as ports): such a run
    /// is made again, at most twice more. A mapping request is idempotent.
    static testing::ProcessResult mapWithNATPMP(const std::string& port, const std::string& prefix = prefix_) {
        testing::ProcessResult result;
        for (int attempt = 0; attempt < 3; ++attempt) {
            result = run("ua",
                         {"timeout", "20", "natpmpc", "-g", NetLab::upnpRouterAddress, "-a", port, port, "tcp", "60"},
                         prefix);
            if (result.output.find("protocol UNKNOWN") == std::string::npos) break;
        }
        return result;
    }
    static std::string mapped(const std::string& port) {
        return "Mapped public port " + port + " protocol TCP to local port " + port;
    }
    static std::string rootDescription() {
        return run("ua", {"curl", "-s", "--max-time", "10",
                          "http://" + NetLab::upnpRouterAddress + ":" + std::to_string(NetLab::upnpHTTPPort) +
                              "/rootDesc.xml"})
            .output;
    }
};

TEST_F(UPnPRouterLab, TheLANFindsTheGatewayAndTheOutsideReachesAMappedPort) {
    SKIP_WITHOUT_LAB();
    auto listing = run("ua", {"timeout", "20", "upnpc", "-l"});
    EXPECT_NE(listing.output.find("desc: http://" + NetLab::upnpRouterAddress + ":2189/rootDesc.xml"),
              std::string::npos)
        << listing.output;
    EXPECT_NE(listing.output.find("ExternalIPAddress = " + NetLab::upnpRouterWANAddress), std::string::npos)
        << listing.output;

    auto mapping = mapWithNATPMP("41000");
    ASSERT_NE(mapping.output.find(mapped("41000")), std::string::npos) << mapping.output;

    testing::TemporaryDirectory directory;
    testing::BackgroundProcess listener(
        NetLab::inside(prefix_, "ua", {"socat", "-u", "TCP-LISTEN:41000,reuseaddr", "STDOUT"}),
        directory.file("received"));
    auto sent = runProcess(NetLab::inside(prefix_, "stun",
                                          {"socat", "-u", "STDIN",
                                           "TCP:" + NetLab::upnpRouterWANAddress + ":41000,retry=100,interval=0.1"}),
                           "through the router\n");
    EXPECT_EQ(sent.exitCode, 0);
    EXPECT_EQ(listener.finish(), 0);
    EXPECT_EQ(directory.read("received"), "through the router\n");
}

TEST_F(UPnPRouterLab, ModesChangeWhatTheRouterOffers) {
    SKIP_WITHOUT_LAB();
    ASSERT_TRUE(NetLab::upnp(prefix_, {"restart", "igd1"}));
    EXPECT_NE(rootDescription().find("urn:schemas-upnp-org:device:InternetGatewayDevice:1"), std::string::npos);

    ASSERT_TRUE(NetLab::upnp(prefix_, {"restart", "igd2"}));
    EXPECT_NE(rootDescription().find("urn:schemas-upnp-org:device:InternetGatewayDevice:2"), std::string::npos);

    // Behind a reserved WAN address the router answers but maps nothing.
    ASSERT_TRUE(NetLab::upnp(prefix_, {"restart", "reserved-wan"}));
    auto refused = mapWithNATPMP("41001");
    EXPECT_EQ(refused.output.find(mapped("41001")), std::string::npos) << refused.output;
    EXPECT_NE(run("gw", {"ip", "-4", "addr", "show", "wan"}).output.find(NetLab::upnpReservedWANAddress),
              std::string::npos);
}

TEST_F(UPnPRouterLab, AStoppedRouterIsSilentAndARebootForgetsItsMappings) {
    SKIP_WITHOUT_LAB();
    ASSERT_NE(mapWithNATPMP("41002").output.find(mapped("41002")), std::string::npos);
    const std::string entry = "41002->" + NetLab::upnpAddressOfA + ":41002";

    ASSERT_TRUE(NetLab::upnp(prefix_, {"stop"}));
    EXPECT_EQ(mapWithNATPMP("41003").output.find("Mapped public port"), std::string::npos);
    EXPECT_NE(run("ua", {"curl", "-s", "--max-time", "10", "http://" + NetLab::upnpRouterAddress + ":2189/"}).exitCode,
              0);

    ASSERT_TRUE(NetLab::upnp(prefix_, {"start"}));
    auto kept = run("ua", {"timeout", "20", "upnpc", "-l"});
    EXPECT_NE(kept.output.find(entry), std::string::npos) << kept.output;

    ASSERT_TRUE(NetLab::upnp(prefix_, {"restart", "--reboot"}));
    auto forgotten = run("ua", {"timeout", "20", "upnpc", "-l"});
    EXPECT_EQ(forgotten.output.find(entry), std::string::npos) << forgotten.output;
}

TEST_F(UPnPRouterLab, TwoLabsRunTheirRoutersAtOnceAndDownLeavesNothing) {
    SKIP_WITHOUT_LAB();
    const std::string second = prefix_ + "-b";
    ASSERT_FALSE(NetLab::up(second, {"internet", "upnp"}).has_value());
    EXPECT_NE(mapWithNATPMP("41004").output.find(mapped("41004")), std::string::npos);
    EXPECT_NE(mapWithNATPMP("41004", second).output.find(mapped("41004")), std::string::npos);

    auto status = runProcess({"bash", testing::sourceDirectory() + "/tests/netlab/netlab.sh", "status", second});
    EXPECT_NE(status.output.find("daemon miniupnpd"), std::string::npos) << status.output;
    NetLab::down(second);
    EXPECT_EQ(runProcess({"bash", testing::sourceDirectory() + "/tests/netlab/netlab.sh", "status", second}).output, "");
    EXPECT_EQ(runProcess({"ip", "netns", "list"}).output.find(second + "-"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(NetLab::daemonLogFile(second, "miniupnpd")).parent_path()));
}

}  // namespace
}  // namespace vantely
