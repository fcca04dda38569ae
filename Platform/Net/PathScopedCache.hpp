#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Net/PathMonitor.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"

// The bookkeeping behind the per-process caches that traversal sockets
// consult: registered users, one path monitor that lives from the first user
// to the last, and entries keyed by address that are dropped, running task
// and all, when the path changes. Each `Entry` has a `runtime::Task<void>
// task`, the refresh running for it if any; a refresh tagged with an older
// generation must not store its answer.

namespace vantely {

template <class Entry>
class PathScopedCache {
public:
    /// Whether the monitor's first report counts as a change of path.
    enum class FirstPath { adopted, invalidates };

    struct State {
        std::set<UUID> users;
        UUID generation = UUID::random();
        std::unordered_map<std::string, Entry> entries;
        std::shared_ptr<net::PathMonitor> monitor;
        std::optional<net::NetworkPath> path;
    };

    PathScopedCache(bool monitorsNetwork, runtime::asio::any_io_executor executor, FirstPath firstPath)
        : monitorsNetwork_(monitorsNetwork), executor_(std::move(executor)), firstPath_(firstPath) {}

    /// Registers a user; the first one starts the path monitor, whose reports
    /// are dropped once `owner`, the object holding this cache, is gone.
    UUID addUser(std::weak_ptr<const void> owner) {
        auto user = UUID::random();
        bool startMonitor = state_.withLock([&](State& state) {
            state.users.insert(user);
            return monitorsNetwork_ && !state.monitor;
        });
        if (!startMonitor) return user;
        auto monitor = std::make_shared<net::PathMonitor>(executor_, [this, owner](const net::NetworkPath& path) {
            if (auto alive = owner.lock()) pathChanged(path);
        });
        // Another first user may have raced us here; the monitor that lost is stopped.
        auto unused = state_.withLock([&](State& state) {
            if (state.monitor || state.users.empty()) return monitor;
            state.monitor = monitor;
            return std::shared_ptr<net::PathMonitor>();
        });
        if (unused) unused->cancel();
        return user;
    }

    /// The last user's departure stops the monitor and every refresh and empties the cache.
    void removeUser(const UUID& user) {
        auto retired = state_.withLock([&](State& state) -> std::optional<State> {
            state.users.erase(user);
            if (!state.users.empty()) return std::nullopt;
            return std::exchange(state, State{});
        });
        if (!retired) return;
        if (retired->monitor) retired->monitor->cancel();
        for (auto& [address, entry] : retired->entries) entry.task.cancel();
    }

    /// Drops every entry and cancels the refreshes running for them.
    void invalidate() {
        auto running = state_.withLock([](State& state) {
            std::vector<runtime::Task<void>> tasks;
            for (auto& [address, entry] : state.entries)
                if (entry.task) tasks.push_back(entry.task);
            state.generation = UUID::random();
            state.entries.clear();
            return tasks;
        });
        for (auto& task : running) task.cancel();
    }

    /// Runs `body(State&)` under the cache's lock; see `runtime::LockedState`.
    template <class Body>
    auto withLock(Body&& body) {
        return state_.withLock(std::forward<Body>(body));
    }

private:
    void pathChanged(const net::NetworkPath& path) {
        bool changed = state_.withLock([&](State& state) {
            if (state.users.empty()) return false;
            bool counts = state.path.has_value() || firstPath_ == FirstPath::invalidates;
            bool differs = state.path != path;
            state.path = path;
            return counts && differs;
        });
        if (changed) invalidate();
    }

    bool monitorsNetwork_;
    runtime::asio::any_io_executor executor_;
    FirstPath firstPath_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely
