#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Pairing/PairingBundleChecks.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

// A coordinator of one test device against a scripted pairing peer, with
// the stored groups in memory and a wall clock the test sets.

namespace vantely::testing {

inline constexpr std::int64_t benchStartSeconds = 1'800'000'000;

/// The command's case, or for a query its operation ("group", "ownerStatus", ...).
inline std::string kindOf(const PairingCommand& command) {
    if (const auto* query = std::get_if<PairingCommand::Query>(&command.value))
        return std::string(caseName(query->value.payload.operation));
    return std::visit([](const auto& value) { return std::string(std::decay_t<decltype(value)>::caseName); },
                      command.value);
}

/// Stored groups as the pairing keychain keeps them: one owner, joined
/// groups one bundle each, a replaced owner of another group put among the
/// joined ones. Each call is logged by name.
class MemoryPairingStore {
public:
    struct Groups {
        std::optional<GroupBundle> owner;
        std::vector<GroupBundle> joined;
        std::vector<std::string> calls;
    };

    PairingPersistence persistence() {
        auto state = state_;
        auto log = [state](const char* call) { state->withLock([&](Groups& g) { g.calls.push_back(call); }); };
        return PairingPersistence{
            [state, log]() -> runtime::asio::awaitable<std::optional<GroupBundle>> {
                log("loadOwner");
                co_return state->withLock([](Groups& g) { return g.owner; });
            },
            [state, log](GroupBundle bundle) -> runtime::asio::awaitable<void> {
                log("saveOwner");
                state->withLock([&](Groups& g) { g.owner = std::move(bundle); });
                co_return;
            },
            [state, log]() -> runtime::asio::awaitable<std::vector<GroupBundle>> {
                log("loadJoined");
                co_return state->withLock([](Groups& g) { return g.joined; });
            },
            [state, log](GroupBundle bundle) -> runtime::asio::awaitable<void> {
                log("saveJoined");
                state->withLock([&](Groups& g) {
                    std::erase_if(g.joined, [&](const auto& b) { return groupOf(b) == groupOf(bundle); });
                    g.joined.push_back(std::move(bundle));
                });
                co_return;
            },
            [state, log](GroupBundle bundle) -> runtime::asio::awaitable<void> {
                log("replaceOwner");
                state->withLock([&](Groups& g) {
                    if (g.owner && groupOf(*g.owner) != groupOf(bundle)) {
                        std::erase_if(g.joined, [&](const auto& b) { return groupOf(b) == groupOf(*g.owner); });
                        g.joined.push_back(*g.owner);
                    }
                    std::erase_if(g.joined, [&](const auto& b) { return groupOf(b) == groupOf(bundle); });
                    g.owner = std::move(bundle);
                });
                co_return;
            }};
    }

    Groups groups() const { return state_->withLock([](const Groups& g) { return g; }); }
    void setOwner(GroupBundle bundle) { state_->withLock([&](Groups& g) { g.owner = std::move(bundle); }); }
    void addJoined(GroupBundle bundle) { state_->withLock([&](Groups& g) { g.joined.push_back(std::move(bundle)); }); }

private:
    std::shared_ptr<runtime::LockedState<Groups>> state_ = std::make_shared<runtime::LockedState<Groups>>();
};

/// A pairing service that answers each command as the test scripts it,
/// records the canonical JSON of every command, and can hold the replies to
/// one kind of command until the test releases them.
class ScriptedPairingPeer {
public:
    using Answer = std::function<PairingReply(const PairingCommand&)>;

    void answer(Answer answer) {
        state_->withLock([&](State& s) { s.answer = std::move(answer); });
    }
    /// Holds every later command of `kind` until release().
    void hold(std::string kind) {
        state_->withLock([&](State& s) {
            s.held = std::move(kind);
            s.gate = runtime::Completion<void>{};
        });
    }
    void release() {
        auto gate = state_->withLock([](State& s) {
            s.held.reset();
            return s.gate;
        });
        gate.resume();
    }

    std::vector<std::string> kinds() const {
        return state_->withLock([](const State& s) {
            std::vector<std::string> kinds;
            for (const auto& command : s.received) kinds.push_back(kindOf(command));
            return kinds;
        });
    }
    std::vector<PairingCommand> received() const { return state_->withLock([](const State& s) { return s.received; }); }
    std::vector<std::string> texts(const std::string& kind) const {
        std::vector<std::string> texts;
        for (const auto& command : received())
            if (kindOf(command) == kind) texts.push_back(coding::canonicalJSON(command));
        return texts;
    }
    void waitForCommands(std::size_t count) const {
        runtime::testing::waitUntil([&] { return received().size() >= count; }, "the coordinator's commands");
    }

    PairingTransport transport() {
        return PairingTransport{[state = state_](PairingCommand command) -> runtime::asio::awaitable<PairingReply> {
            auto [answer, gate] = state->withLock([&](State& s) {
                s.received.push_back(command);
                bool held = s.held && *s.held == kindOf(command);
                return std::pair{s.answer, held ? std::optional(s.gate) : std::nullopt};
            });
            if (gate) co_await gate->wait();
            co_return answer(command);
        }};
    }

private:
    struct State {
        Answer answer = [](const PairingCommand&) { return PairingReply{PairingReply::Ok{}}; };
        std::optional<std::string> held;
        runtime::Completion<void> gate;
        std::vector<PairingCommand> received;
    };
    std::shared_ptr<runtime::LockedState<State>> state_ = std::make_shared<runtime::LockedState<State>>();
};

/// One device's coordinator over a store and a peer of its own.
struct CoordinatorBench {
    explicit CoordinatorBench(runtime::testing::TestLoop& loop, TestDevice device = TestDevice::make("Studio Mac"))
        : loop(loop), device(std::move(device)) {}

    std::shared_ptr<PairingCoordinator> coordinator() {
        if (!made)
            made = PairingCoordinator::create(
                loop.executor(), {device.signer(), store.persistence(), *URL::parse("https://access.vantely.app"),
                                  peer.transport(), false, [transport = peer.transport()](const URL&) { return transport; },
                                  [told = told](GroupBundle bundle) -> runtime::asio::awaitable<void> {
                                      told->withLock([&](auto& list) { list.push_back(std::move(bundle)); });
                                      co_return;
                                  },
                                  [seconds = seconds] { return seconds->load(); }});
        return made;
    }

    template <class T>
    T run(runtime::asio::awaitable<T> work) {
        return loop.run(std::move(work));
    }

    std::size_t toldCount() const { return told->withLock([](const auto& list) { return list.size(); }); }

    runtime::testing::TestLoop& loop;
    TestDevice device;
    MemoryPairingStore store;
    ScriptedPairingPeer peer;
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(benchStartSeconds);
    std::shared_ptr<runtime::LockedState<std::vector<GroupBundle>>> told =
        std::make_shared<runtime::LockedState<std::vector<GroupBundle>>>();

private:
    std::shared_ptr<PairingCoordinator> made;
};

/// Expects the task to end with runtime::TaskCancelled.
template <class T>
void expectCancelled(runtime::testing::TestLoop& loop, const runtime::Task<T>& task) {
    auto failure = runtime::testing::failureOf(loop, task);
    EXPECT_TRUE(failure && runtime::isTaskCancellation(failure)) << "the operation was not cancelled";
}

}  // namespace vantely::testing
