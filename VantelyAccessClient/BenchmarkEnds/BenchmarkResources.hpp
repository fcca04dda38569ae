#pragma once

#include <functional>
#include <vector>

#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

/// Everything one benchmark test opened, as close actions, so that one call
/// ends all of them: at the end of the test, at its deadline or when the
/// client closes. Safe to share between tasks; actions never run under the
/// lock, so an action may itself use the registry.
class BenchmarkResources {
public:
    using CloseAction = std::function<void()>;

    BenchmarkResources() = default;
    BenchmarkResources(const BenchmarkResources&) = delete;
    BenchmarkResources& operator=(const BenchmarkResources&) = delete;
    /// Closes whatever is still registered.
    ~BenchmarkResources();

    /// Keeps `action` for close(); once closed, runs it at once, so nothing
    /// opened late survives.
    void registerClose(CloseAction action);
    /// Runs every kept action once, in registration order; later calls do
    /// nothing.
    void close();

private:
    struct State {
        bool closed = false;
        std::vector<CloseAction> closers;
    };
    runtime::LockedState<State> state_;
};

}  // namespace vantely
