#pragma once

#include <cstddef>
#include <functional>
#include <map>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

/// The open guest streams of one temporary share, each with the action that
/// closes it, so that closing the share's admission reaches every one of
/// them. Holds at most `capacity` streams; once closed it takes no more.
/// Safe from any thread; no close action runs under its lock.
class TemporaryStreamRegistry final {
public:
    static constexpr std::size_t capacity = 8;

    /// Keeps `close` under `id` and returns true, unless the registry is
    /// closed or full (then false and nothing is kept).
    bool registerStream(UUID id, std::function<void()> close);
    /// Forgets the stream without calling its action.
    void unregisterStream(const UUID& id);
    /// Closes the registry and runs every held action once.
    void close();

private:
    struct State {
        bool closed = false;
        std::map<UUID, std::function<void()>> scopes;
    };

    runtime::LockedState<State> state_;
};

}  // namespace vantely
