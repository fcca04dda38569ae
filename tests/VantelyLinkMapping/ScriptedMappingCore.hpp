#pragma once

// A service core the test scripts, for the front end: it logs the commands
// and disconnections it is handed, in order, answers every command with the
// reply it is told, and, while held, keeps each call waiting until the test
// lets it go, as a core busy with a slow router would.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkMapping/MappingRequestHandling.hpp"

namespace vantely::testing {

class ScriptedMappingCore {
public:
    /// "hello", "declare", "status" and "disconnected", in the order the core got them.
    std::vector<std::string> calls() const {
        return state_->withLock([](const State& state) { return state.calls; });
    }
    std::size_t heldCallCount() const {
        return state_->withLock([](const State& state) { return state.held.size(); });
    }
    /// The reply to every later command.
    void setReply(MappingReply reply) {
        state_->withLock([&reply](State& state) { state.reply = std::move(reply); });
    }
    /// From now on each call waits until it is let go.
    void hold() {
        state_->withLock([](State& state) { state.holding = true; });
    }
    /// Lets every waiting call go, and every later one pass at once.
    void letAllGo() {
        auto held = state_->withLock([](State& state) {
            state.holding = false;
            return std::exchange(state.held, {});
        });
        for (const auto& gate : held) gate.resume();
    }

    MappingRequestHandling handling() const {
        MappingRequestHandling handling;
        handling.handle = [state = state_](MappingCommand command, UUID) -> runtime::asio::awaitable<MappingReply> {
            auto gate = arrive(*state, commandName(command));
            if (gate) {
                auto waiting = gate->wait();
                co_await std::move(waiting);
            }
            co_return state->withLock([](const State& current) { return current.reply; });
        };
        handling.disconnected = [state = state_](UUID) -> runtime::asio::awaitable<void> {
            auto gate = arrive(*state, "disconnected");
            if (gate) {
                auto waiting = gate->wait();
                co_await std::move(waiting);
            }
        };
        return handling;
    }

private:
    struct State {
        std::vector<std::string> calls;
        MappingReply reply{MappingReply::State{}};
        bool holding = false;
        std::deque<runtime::Completion<void>> held;
    };

    static std::string commandName(const MappingCommand& command) {
        return std::visit([](const auto& value) { return std::string(value.caseName); }, command.value);
    }

    static std::optional<runtime::Completion<void>> arrive(runtime::LockedState<State>& state, std::string call) {
        return state.withLock([&call](State& current) -> std::optional<runtime::Completion<void>> {
            current.calls.push_back(std::move(call));
            if (!current.holding) return std::nullopt;
            current.held.emplace_back();
            return current.held.back();
        });
    }

    std::shared_ptr<runtime::LockedState<State>> state_ = std::make_shared<runtime::LockedState<State>>();
};

}  // namespace vantely::testing
