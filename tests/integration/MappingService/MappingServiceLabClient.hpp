#pragma once

// The test client of the port-mapping service (`vantely-link --role app`)
// in the lab's ua, whose first connect starts the service there, behind the
// home router (miniupnpd in gw).

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/MappingService/MappingServiceCommands.hpp"
#include "tests/integration/MappingService/MappingServiceHome.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// The test client `vantely-link --role app` in ua, its service started with
/// a short idle exit. Requests wait for their replies; states are read as
/// the client printed them.
class MappingServiceLabClient {
public:
    static constexpr std::chrono::seconds patience{60};

    MappingServiceLabClient(const std::string& lab, const MappingServiceHome& home)
        : process_(lab, "ua", commandOf(home)) {}

    /// Connects (starting the service when none listens); whether it did.
    bool connect() {
        const auto before = process_.all("connected").size();
        process_.tell("connect");
        return awaitLines("connected", before + 1);
    }
    /// Sends a command line ("hello app false", "declare 1 tcp/43100/ipv4")
    /// and waits for its reply; nothing when none came.
    std::optional<MappingReply> request(const std::string& line) {
        const auto before = process_.all("reply").size();
        process_.tell(line);
        if (!awaitLines("reply", before + 1)) return std::nullopt;
        return decodeMappingReply(process_.all("reply").at(before));
    }
    /// The snapshot of a reply that carries one.
    std::optional<MappingStateSnapshot> requestState(const std::string& line) {
        auto reply = request(line);
        if (!reply) return std::nullopt;
        if (auto* state = std::get_if<MappingReply::State>(&reply->value)) return state->snapshot;
        return std::nullopt;
    }
    /// Sends a command line without waiting for its reply; false once the client's input is closed.
    bool tell(const std::string& line) { return process_.tell(line); }
    /// Every state pushed so far, oldest first.
    std::vector<MappingStateSnapshot> states() const {
        std::vector<MappingStateSnapshot> decoded;
        for (const auto& line : process_.all("state")) decoded.push_back(decodeMappingStateSnapshot(line));
        return decoded;
    }
    /// Waits until the states pushed so far are as `accepts` says; whether they came.
    bool awaitStates(const std::function<bool(const std::vector<MappingStateSnapshot>&)>& accepts,
                     std::chrono::seconds limit = patience) {
        bool found = false;
        eventually([&] { return (found = accepts(states())) || !process_.running(); }, limit);
        return found;
    }
    /// Waits for a pushed state that `accepts` takes; the first one.
    std::optional<MappingStateSnapshot> awaitState(const std::function<bool(const MappingStateSnapshot&)>& accepts,
                                                   std::chrono::seconds limit = patience) {
        std::optional<MappingStateSnapshot> found;
        awaitStates(
            [&](const std::vector<MappingStateSnapshot>& pushed) {
                for (const auto& state : pushed)
                    if (accepts(state)) return (found = state).has_value();
                return false;
            },
            limit);
        return found;
    }
    /// Waits until the service ended the connection.
    bool awaitEnded() { return awaitLines("ended", 1); }
    /// Closes the connection and ends the client; its exit code.
    int finish() { return process_.finish(); }
    std::string output() const { return process_.output(); }

private:
    static std::vector<std::string> commandOf(const MappingServiceHome& home) {
        return mappingClientCommand(home.environment(), "app", {"--idle-exit-seconds", "2"});
    }

    bool awaitLines(const std::string& word, std::size_t count) {
        return eventually([&] { return process_.all(word).size() >= count || !process_.running(); }, patience) &&
               process_.all(word).size() >= count;
    }

    LabPeerProcess process_;
};

}  // namespace vantely::testing
