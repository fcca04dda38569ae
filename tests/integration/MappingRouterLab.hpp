#pragma once

// The lab's home router (miniupnpd in gw) as the port-mapping tests see it:
// what it holds of ua's ports, and a journal as the next start loads it.
// Shared by the engine's and the service's lab suites.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PortMappingEngine/FileJournalStore.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// What ua's port `port` has left at the router of lab `lab`: its firewall
/// and forwarding rules and its leases, whatever external port they use.
inline std::vector<std::string> routerTracesOfPort(const std::string& lab, std::uint16_t port) {
    const std::string text = std::to_string(port);
    // Rules name ua by its addresses in hex: 192.168.77.20 and 2a0e:7700:77::20.
    const auto isUA = [](const std::string& line) {
        return line.find("0xc0a84d14") != std::string::npos ||
               line.find("0x2a0e7700007700000000000000000020") != std::string::npos;
    };
    std::vector<std::string> traces;
    std::istringstream rules(runProcess(NetLab::inside(lab, "gw", {"nft", "list", "table", "inet", "filter"})).output);
    for (std::string line; std::getline(rules, line);) {
        const bool filtered = line.find("dport " + text + " ") != std::string::npos && isUA(line);
        const bool forwarded = line.ends_with("to " + NetLab::upnpAddressOfA + ":" + text);
        if (filtered || forwarded) traces.push_back(line);
    }
    std::istringstream leases(NetLab::upnpLeases(lab));
    for (std::string line; std::getline(leases, line);)
        if (line.find(":" + NetLab::upnpAddressOfA + ":" + text + ":") != std::string::npos) traces.push_back(line);
    return traces;
}

/// The journal at `path` as the next start loads it; no run may hold it.
inline std::vector<JournalRecord> journalAt(const std::filesystem::path& path) {
    return FileJournalStore(path, true).load();
}

/// A suite on the lab's internet and upnp segments whose router is rebooted
/// after each test.
class MappingEngineLabSuite : public NetLabSuite {
protected:
    static void SetUpTestSuite() { build({"internet", "upnp"}); }
    void TearDown() override {
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }
};

}  // namespace vantely::testing
