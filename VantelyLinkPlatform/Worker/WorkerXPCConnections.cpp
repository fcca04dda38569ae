/*
 * Holds the invalidators of open connections in a locked map until each is removed or ended.
 * Removal and ending share one step that moves the entry out under the lock, so when two threads
 * race for an identifier only one gets the invalidator.
 */
#include "VantelyLinkPlatform/Worker/WorkerXPCConnections.hpp"

#include <utility>
#include <vector>

namespace vantely {

std::optional<UUID> WorkerXPCConnections::insert(WorkerConnectionInvalidator invalidator) {
    const UUID id = UUID::random();
    return state_.withLock([&](State& state) -> std::optional<UUID> {
        // Read under the lock that invalidateAll takes to set it, so a connection arriving during
        // the stop is either in the table being emptied or refused here, never left behind.
        if (state.stopped) return std::nullopt;
        state.values.emplace(id, std::move(invalidator));
        return id;
    });
}

std::optional<WorkerConnectionInvalidator> WorkerXPCConnections::take(const UUID& id) {
    return state_.withLock([&](State& state) {
        std::optional<WorkerConnectionInvalidator> entry;
        if (auto found = state.values.find(id); found != state.values.end()) {
            entry.emplace(std::move(found->second));
            state.values.erase(found);
        }
        return entry;
    });
}

void WorkerXPCConnections::remove(const UUID& id) {
    // The entry, if any, is released after the lock.
    take(id);
}

void WorkerXPCConnections::invalidate(const UUID& id) {
    if (std::optional<WorkerConnectionInvalidator> taken = take(id)) taken->invalidate();
}

void WorkerXPCConnections::invalidateAll() {
    auto taken = state_.withLock([](State& state) {
        state.stopped = true;
        return std::exchange(state.values, {});
    });
    for (const auto& [id, invalidator] : taken) invalidator.invalidate();
}

}  // namespace vantely
