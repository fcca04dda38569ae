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
#include <string>
#include <vector>

#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/MappingRouterLab.hpp"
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
    /// Whether it has saved its journal at all so far.
    bool saved() const { return !process_.all("journal").empty(); }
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

}  // namespace vantely::testing
