#pragma once

// The port-mapping engine as a program (mapping_engine_peer) in ua, behind
// the lab's home router (miniupnpd in gw): the peer's lines, its journal as
// the next start will load it, and what the router holds of ua's ports.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PortMappingEngine/FileJournalStore.hpp"
#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// One run of the engine peer in ua over the journal at `journal`: its
/// providers ("pcp", "upnp"), then "--quick-pcp" and demands like
/// "udp/41000". Before the peer's own command line comes `prefix`, a tracer
/// that runs it, when given.
class MappingEngineRun {
public:
    MappingEngineRun(const std::string& lab, const std::filesystem::path& journal, const std::string& providers,
                     const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {})
        : process_(lab, "ua", commandOf(journal, providers, arguments, prefix)) {}

    /// Waits up to a minute, or until the run ended, for `count` observations
    /// that start with `start`, e.g. "installed("; whether they came.
    bool awaitObservations(const std::string& start, std::size_t count = 1) {
        return awaitWhileRunning([&] { return observedCount(start) >= count; });
    }
    bool awaitObservation(const std::string& start) { return awaitObservations(start); }
    /// Waits until the saves of the journal so far, oldest first, are as
    /// `accepts` says.
    bool awaitSaves(const std::function<bool(const std::vector<std::string>&)>& accepts) {
        return awaitWhileRunning([&] { return accepts(process_.all("journal")); });
    }
    /// Waits until the last save leaves the journal as `accepts` says.
    bool awaitLastSave(const std::function<bool(const std::string&)>& accepts) {
        return awaitSaves([&](const std::vector<std::string>& saves) { return !saves.empty() && accepts(saves.back()); });
    }
    bool awaitEmptyJournal() {
        return awaitLastSave([](const std::string& save) { return save == "0"; });
    }
    /// Every observation so far.
    std::vector<std::string> observations() const { return process_.all("observation"); }
    std::size_t observedCount(const std::string& start) const {
        return static_cast<std::size_t>(std::ranges::count_if(
            observations(), [&](const std::string& line) { return line.starts_with(start); }));
    }
    bool observed(const std::string& start) const { return observedCount(start) > 0; }
    bool tell(const std::string& line) { return process_.tell(line); }
    /// Waits for the end it meets by itself (a kill, say); its exit code.
    int awaitEnd(std::chrono::seconds limit = std::chrono::seconds(60)) {
        eventually([&] { return !process_.running(); }, limit);
        return process_.finish();
    }
    /// Ends its input, so it stops the engine without releasing; its exit code.
    int finish() { return process_.finish(); }
    /// Kills it as a crash does; its exit code.
    int crash() { return process_.crash(); }
    std::string output() const { return process_.output(); }

private:
    /// Waits up to a minute, or until the run ended, for `done`; whether it came.
    bool awaitWhileRunning(const std::function<bool()>& done) {
        bool found = false;
        eventually(
            [&] {
                bool over = !process_.running();
                found = done();
                return found || over;
            },
            std::chrono::seconds(60));
        return found;
    }

    static std::vector<std::string> commandOf(const std::filesystem::path& journal, const std::string& providers,
                                              const std::vector<std::string>& arguments,
                                              std::vector<std::string> command) {
        command.insert(command.end(), {VANTELY_MAPPING_ENGINE_PEER, journal.string(), providers});
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    LabPeerProcess process_;
};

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
