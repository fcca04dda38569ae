// The port-mapping engine end to end in the lab: the engine peer in ua
// follows its network, maps its demands through the home router (miniupnpd
// in gw) with each provider, the outside (stun) reaches ua through the
// mapping, and a release leaves nothing at the router or in the journal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/MappingEngineLab.hpp"
#include "tests/integration/OutsideReach.hpp"

namespace vantely {
namespace {

using testing::MappingEngineRun;
using testing::NetLab;

/// The external port of the first installation of `intent` ("udp/41300"),
/// checking its external address.
std::uint16_t engineLabExternalPort(MappingEngineRun& run, const std::string& intent, const std::string& address) {
    const std::string start = "installed(" + intent + ", external " + address + " port ";
    EXPECT_TRUE(run.awaitObservation(start)) << run.output();
    for (const auto& line : run.observations())
        if (line.starts_with(start)) return static_cast<std::uint16_t>(std::stoi(line.substr(start.size())));
    return 0;
}

class MappingEngineLab : public testing::MappingEngineLabSuite {};

TEST_F(MappingEngineLab, EachProviderMapsADemandTheOutsideReachesAndItsReleaseLeavesNothing) {
    SKIP_WITHOUT_LAB();
    struct Case {
        const char* providers;
        std::uint16_t port;
    };
    for (const Case& row : {Case{"upnp", 41600}, Case{"pcp", 41601}}) {
        SCOPED_TRACE(row.providers);
        testing::TemporaryDirectory folder;
        const auto journal = std::filesystem::path(folder.path()) / "journal.json";
        const std::string intent = "tcp/" + std::to_string(row.port);
        {
            MappingEngineRun run(prefix_, journal, row.providers, {intent});
            const auto externalPort = engineLabExternalPort(run, intent, NetLab::upnpRouterWANAddress);
            ASSERT_NE(externalPort, 0) << run.output();
            EXPECT_FALSE(testing::routerTracesOfPort(prefix_, row.port).empty());
            testing::expectOutsideReaches(prefix_, TransportProtocol::tcp, NetLab::upnpRouterWANAddress, externalPort,
                                          row.port);

            ASSERT_TRUE(run.tell("release"));
            EXPECT_TRUE(run.awaitObservation("resolved(port " + std::to_string(row.port) + ")")) << run.output();
            EXPECT_TRUE(run.awaitEmptyJournal()) << run.output();
            EXPECT_EQ(run.finish(), 0) << run.output();
        }
        EXPECT_EQ(testing::routerTracesOfPort(prefix_, row.port), std::vector<std::string>{});
        EXPECT_EQ(testing::journalAt(journal), std::vector<JournalRecord>{});
    }
}

TEST_F(MappingEngineLab, PCPMapsAnIPv6DemandThroughTheLinkLocalRouterAndLetsTheOutsideIn) {
    SKIP_WITHOUT_LAB();
    testing::TemporaryDirectory folder;
    const auto journal = std::filesystem::path(folder.path()) / "journal.json";
    MappingEngineRun run(prefix_, journal, "pcp", {"tcp6/41610"});
    const auto externalPort = engineLabExternalPort(run, "tcp6/41610", NetLab::upnpIPv6AddressOfA);
    ASSERT_NE(externalPort, 0) << run.output();
    EXPECT_NE(run.output().find("via fe80::1%eth0 installed"), std::string::npos) << run.output();
    testing::expectOutsideReaches(prefix_, TransportProtocol::tcp, NetLab::upnpIPv6AddressOfA, externalPort, 41610);

    ASSERT_TRUE(run.tell("release"));
    EXPECT_TRUE(run.awaitEmptyJournal()) << run.output();
    EXPECT_EQ(run.finish(), 0) << run.output();
    EXPECT_EQ(testing::routerTracesOfPort(prefix_, 41610), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantely
