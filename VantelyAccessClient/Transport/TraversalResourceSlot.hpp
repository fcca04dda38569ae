#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

/// Holds the one current resource of a kind (a relay stream, a carrier
/// generation) and disposes of each one it lets go, always after its lock is
/// released. Once closed it keeps nothing: a resource offered then is
/// disposed of at once. Any thread.
template <class Resource>
class TraversalResourceSlot {
public:
    using Dispose = std::function<void(Resource&)>;

    explicit TraversalResourceSlot(Dispose dispose) : dispose_(std::move(dispose)) {}
    TraversalResourceSlot(const TraversalResourceSlot&) = delete;
    TraversalResourceSlot& operator=(const TraversalResourceSlot&) = delete;

    /// Stores `resource` and disposes of the one held before; false, with
    /// `resource` disposed of, when the slot is closed.
    bool replace(Resource resource) {
        std::optional<Resource> released;
        bool stored = state_.withLock([&](State& state) {
            if (state.closed) {
                released = std::move(resource);
                return false;
            }
            released = std::exchange(state.resource, std::move(resource));
            return true;
        });
        // The lock is released: dispose of what left the slot (or never entered it).
        if (released) dispose_(*released);
        return stored;
    }

    /// Disposes of the held resource and leaves the slot empty but open.
    void clear() {
        auto previous = state_.withLock([](State& state) { return std::exchange(state.resource, std::nullopt); });
        if (previous) dispose_(*previous);
    }

    /// Marks the slot closed and disposes of its resource; a second close does nothing.
    void close() {
        auto previous = state_.withLock([](State& state) {
            state.closed = true;
            return std::exchange(state.resource, std::nullopt);
        });
        if (previous) dispose_(*previous);
    }

    bool isClosed() const {
        return state_.withLock([](const State& state) { return state.closed; });
    }

private:
    struct State {
        bool closed = false;
        std::optional<Resource> resource;
    };

    runtime::LockedState<State> state_;
    const Dispose dispose_;
};

}  // namespace vantely
