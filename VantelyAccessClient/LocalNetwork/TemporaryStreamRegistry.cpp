/*
 * Keeps the close actions in a map behind one lock and moves them out on closing.
 */
#include "VantelyAccessClient/LocalNetwork/TemporaryStreamRegistry.hpp"

#include <utility>

namespace vantely {

bool TemporaryStreamRegistry::registerStream(UUID id, std::function<void()> close) {
    return state_.withLock([&](State& state) {
        if (state.closed || state.scopes.size() >= capacity) return false;
        // A duplicate id yields false and leaves the first action in place.
        return state.scopes.emplace(id, std::move(close)).second;
    });
}

void TemporaryStreamRegistry::unregisterStream(const UUID& id) {
    state_.withLock([&](State& state) { state.scopes.erase(id); });
}

void TemporaryStreamRegistry::close() {
    auto taken = state_.withLock([](State& state) {
        state.closed = true;
        return std::exchange(state.scopes, {});
    });
    // With the lock released, an action may itself call unregisterStream, which then finds nothing
    // to erase.
    for (auto& [id, close] : taken) close();
}

}  // namespace vantely
