/*
 * Guards connection admission with one lock and an epoch. An opener reads the epoch, does its
 * waiting work, then passes that value to openAt, which refuses if a close came between.
 */
#include "VantelyAccessClient/Gateway/GatewayAdmissionLatch.hpp"

#include <vector>

namespace vantely {

std::int64_t GatewayAdmissionLatch::epoch() const {
    return state_.withLock([](const State& state) { return state.epoch; });
}

bool GatewayAdmissionLatch::isOpen() const {
    return state_.withLock([](const State& state) { return state.open; });
}

bool GatewayAdmissionLatch::openAt(std::int64_t epoch) {
    return state_.withLock([&](State& state) {
        // For example, a caller that read 3 is refused once a close has raised the epoch to 4.
        if (state.epoch != epoch) return false;
        state.open = true;
        return true;
    });
}

bool GatewayAdmissionLatch::add(const UUID& id, std::shared_ptr<GatewayConnectionScope> scope) {
    return state_.withLock([&](State& state) {
        if (!state.open) return false;
        // A repeated id replaces the scope registered before it.
        state.scopes[id] = std::move(scope);
        return true;
    });
}

void GatewayAdmissionLatch::remove(const UUID& id) {
    state_.withLock([&](State& state) { state.scopes.erase(id); });
}

void GatewayAdmissionLatch::close() {
    auto snapshot = state_.withLock([](State& state) {
        state.open = false;
        ++state.epoch;
        std::vector<std::shared_ptr<GatewayConnectionScope>> scopes;
        // Copying the shared pointers keeps the scopes alive after unlocking, even if remove
        // erases them meanwhile.
        for (const auto& [id, scope] : state.scopes) scopes.push_back(scope);
        return scopes;
    });
    for (const auto& scope : snapshot) scope->close();
}

}  // namespace vantely
