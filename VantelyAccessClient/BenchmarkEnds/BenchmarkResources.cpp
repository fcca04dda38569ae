/*
 * Collects close actions until the first close; the closed flag and the list change under one
 * lock, so an action is either kept or run at once.
 */
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkResources.hpp"

#include <utility>

namespace vantely {

BenchmarkResources::~BenchmarkResources() { close(); }

void BenchmarkResources::registerClose(CloseAction action) {
    const bool kept = state_.withLock([&](State& state) {
        if (state.closed) return false;
        state.closers.push_back(std::move(action));
        return true;
    });
    if (!kept) action();
}

void BenchmarkResources::close() {
    // Taking the list out leaves it empty, so a second close finds nothing to run.
    std::vector<CloseAction> closers = state_.withLock([](State& state) {
        state.closed = true;
        return std::exchange(state.closers, {});
    });
    for (auto& closer : closers) closer();
}

}  // namespace vantely
