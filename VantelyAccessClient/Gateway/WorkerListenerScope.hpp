#pragma once

#include <optional>

#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Gateway/PreparedAfterLoginListener.hpp"

// The holder of one activation's listener, shared by the activation's task,
// its deadline races and the worker, which close it from wherever a failure
// or a teardown is seen. The listener's close is always called after the
// lock is released; the listener stays held after a close, because the
// teardown still stops it.

namespace vantely {

class WorkerListenerScope {
public:
    WorkerListenerScope() = default;
    WorkerListenerScope(const WorkerListenerScope&) = delete;
    WorkerListenerScope& operator=(const WorkerListenerScope&) = delete;

    /// Holds `listener` (once per scope); closes it at once when the scope is already closed.
    void install(PreparedAfterLoginListener listener);
    /// Marks the scope closed and closes its listener, if any; again closes it again.
    void close();
    std::optional<PreparedAfterLoginListener> listener() const;

private:
    struct State {
        bool closed = false;
        std::optional<PreparedAfterLoginListener> listener;
    };

    runtime::LockedState<State> state_;
};

}  // namespace vantely
