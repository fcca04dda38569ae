/*
 * Settles the race between installing a listener and closing the scope: each side records its own
 * step and reads the other's under one lock, so whichever comes second closes the listener.
 */
#include "VantelyAccessClient/Gateway/WorkerListenerScope.hpp"

#include <utility>

namespace vantely {

void WorkerListenerScope::install(PreparedAfterLoginListener listener) {
    bool closed = state_.withLock([&](State& state) {
        state.listener = listener;
        return state.closed;
    });
    if (closed) listener.close();
}

void WorkerListenerScope::close() {
    auto listener = state_.withLock([](State& state) {
        state.closed = true;
        return state.listener;
    });
    if (listener) listener->close();
}

std::optional<PreparedAfterLoginListener> WorkerListenerScope::listener() const {
    return state_.withLock([](const State& state) { return state.listener; });
}

}  // namespace vantely
