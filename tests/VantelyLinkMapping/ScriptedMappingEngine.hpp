/*
 * Keeps its mutable state, from the call log to the gates that hold coroutines back, in one locked
 * State, so the test and the core's coroutines can both reach it. A call writes its log entry
 * under the lock and, if it has to wait, suspends after the lock is released. The gates are
 * Completions: the copy stored in State shares its outcome with the one being awaited, so resuming
 * the copy from the test wakes the coroutine. Observations take a separate path, from push()
 * through a stream to whoever reads observations().
 */
#pragma once

// A mapping engine the test scripts: it logs what the service core asks of it
// in order, answers hasRecords and forgetNetwork as told, lets the test push
// observations, end a follow run, and hold demands until the test lets them go.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkMapping/MappingEngine.hpp"

namespace vantely::testing {

class ScriptedMappingEngine final : public MappingEngine, public std::enable_shared_from_this<ScriptedMappingEngine> {
public:
    /// "demand tcp/40000 #1", "release #1", "follow pcp+upnp", "follow ended",
    /// "follow cancelled", "forget", "hasRecords", "stop" in the order they happened.
    std::vector<std::string> calls() const {
        return state_.withLock([](const State& state) { return state.calls; });
    }
    /// The calls logged after the first `from`.
    std::vector<std::string> callsSince(std::size_t from) const {
        // Both iterators must come from one copy of the log, hence the local. A `from` beyond the
        // end is clamped: with 3 calls logged and `from` 5, the range is begin + 3 to end, which
        // is empty.
        auto all = calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    std::size_t callCount() const { return calls().size(); }

    void setHasRecords(bool hasRecords) {
        state_.withLock([hasRecords](State& state) { state.hasRecords = hasRecords; });
    }
    /// What the next forgets answer.
    void setForgetAnswer(std::optional<NetworkGeneration> answer) {
        state_.withLock([answer](State& state) { state.forgetAnswer = answer; });
    }
    void push(MappingObservation observation) const { observations_.yield(std::move(observation)); }

    /// From now on each demand waits until letDemandGo().
    void holdDemands() {
        state_.withLock([](State& state) { state.holdingDemands = true; });
    }
    /// Lets the oldest held demand go; false when none waits.
    bool letDemandGo() {
        // The gate leaves the queue under the lock but is resumed after it, so nothing that the
        // resumption runs finds the lock held.
        auto gate = state_.withLock([](State& state) -> std::optional<runtime::Completion<void>> {
            if (state.heldDemands.empty()) return std::nullopt;
            auto oldest = state.heldDemands.front();
            state.heldDemands.pop_front();
            return oldest;
        });
        if (gate) gate->resume();
        return gate.has_value();
    }
    std::size_t heldDemandCount() const {
        return state_.withLock([](const State& state) { return state.heldDemands.size(); });
    }

    /// Ends the running follow run as the network's route snapshots ending would.
    void endFollowRun() {
        // Taking the run out of the state makes isFollowing() false before the coroutine wakes,
        // and makes a second call do nothing.
        auto run = state_.withLock([](State& state) { return std::exchange(state.followRun, std::nullopt); });
        if (run) run->resume();
    }
    bool isFollowing() const {
        return state_.withLock([](const State& state) { return state.followRun.has_value(); });
    }

    runtime::AsyncStream<MappingObservation> observations() const override { return observations_; }

    runtime::asio::awaitable<EngineDemand> demand(MappingIntent intent) override {
        const auto made = state_.withLock([&intent](State& state) {
            // Number and log entry are made in one locked step, so the numbers rise in log order,
            // starting at #1. A held demand is therefore logged before it waits, not when it is
            // let go.
            Made made{++state.lastDemand, std::nullopt};
            state.calls.push_back("demand " + intentText(intent) + " #" + std::to_string(made.number));
            if (state.holdingDemands) {
                made.gate = runtime::Completion<void>();
                state.heldDemands.push_back(*made.gate);
            }
            return made;
        });
        if (made.gate) {
            auto waiting = made.gate->wait();
            co_await std::move(waiting);
        }
        const auto number = made.number;
        // The release closure must not keep the engine alive, so it carries a weak pointer. The
        // engine has to be owned by a shared_ptr: otherwise weak_from_this() is empty and releases
        // are not logged.
        std::weak_ptr<ScriptedMappingEngine> weak = weak_from_this();
        co_return EngineDemand{[weak, number] { return logRelease(weak, number); }};
    }

    runtime::asio::awaitable<void> follow(ProviderSelection selection) override {
        // The state has one slot for a run, so runs must follow one another without overlapping.
        // The gate is stored together with the log entry, before the wait, so a test that sees the
        // entry can already end the run.
        const runtime::Completion<void> end;
        state_.withLock([&](State& state) {
            state.followRun = end;
            state.calls.push_back(std::string("follow ") + (selection == ProviderSelection::all ? "all" : "pcp+upnp"));
        });
        // An exception out of the wait, as cancellation raises, is kept until the state is cleared
        // and the end is logged, then rethrown to the caller.
        std::exception_ptr failure;
        try {
            auto waiting = end.wait();
            co_await std::move(waiting);
        } catch (...) {
            failure = std::current_exception();
        }
        // After endFollowRun() the slot is empty already; after a cancellation this is what makes
        // isFollowing() false, before the log tells of the end.
        state_.withLock([](State& state) { state.followRun.reset(); });
        log(failure ? "follow cancelled" : "follow ended");
        if (failure) std::rethrow_exception(failure);
    }

    runtime::asio::awaitable<std::optional<NetworkGeneration>> forgetNetwork() override {
        co_return state_.withLock([](State& state) {
            // The answer is not used up: later forgets get the same one until setForgetAnswer()
            // changes it.
            state.calls.push_back("forget");
            return state.forgetAnswer;
        });
    }

    runtime::asio::awaitable<bool> hasRecords() override {
        co_return state_.withLock([](State& state) {
            state.calls.push_back("hasRecords");
            return state.hasRecords;
        });
    }

    runtime::asio::awaitable<void> stop() override {
        state_.withLock([](State& state) { state.calls.push_back("stop"); });
        co_return;
    }

    static std::string intentText(const MappingIntent& intent) {
        // TCP on port 40000 gives "tcp/40000", or "tcp6/40000" for an IPv6 intent.
        return std::string(intent.transport == TransportProtocol::tcp ? "tcp" : "udp") +
               (intent.family == AddressFamily::ipv6 ? "6/" : "/") + std::to_string(intent.internalPort);
    }

private:
    struct Made {
        std::uint64_t number = 0;
        std::optional<runtime::Completion<void>> gate;
    };
    struct State {
        std::vector<std::string> calls;
        bool hasRecords = false;
        std::optional<NetworkGeneration> forgetAnswer;
        std::uint64_t lastDemand = 0;
        bool holdingDemands = false;
        std::deque<runtime::Completion<void>> heldDemands;
        std::optional<runtime::Completion<void>> followRun;
    };

    // The parameters are taken by value so that the coroutine's frame owns them, even when the
    // closure that started it is gone.
    static runtime::asio::awaitable<void> logRelease(std::weak_ptr<ScriptedMappingEngine> weak, std::uint64_t number) {
        if (const auto engine = weak.lock()) engine->log("release #" + std::to_string(number));
        co_return;
    }

    void log(std::string call) {
        state_.withLock([&call](State& state) { state.calls.push_back(std::move(call)); });
    }

    mutable runtime::LockedState<State> state_;
    const runtime::AsyncStream<MappingObservation> observations_;
};

}  // namespace vantely::testing
