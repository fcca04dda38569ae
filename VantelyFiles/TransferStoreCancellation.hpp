#pragma once

#include <functional>
#include <optional>

#include "Platform/Runtime/CancellationToken.hpp"

// How the store's blocking loops learn that their caller has given up: the
// task the caller runs in (its token), and the caller's own predicate. A
// cancelled task throws runtime::TaskCancelled, as every await of a task
// does; the predicate answering true is the store's own `cancelled`.
// Internal to the store.

namespace vantely::transfer_store {

/// Throws TaskCancelled when `task` is cancelled.
void throwIfTaskCancelled(const std::optional<runtime::CancellationToken>& task);

struct Cancellation {
    /// Empty: ask whether `task` is cancelled.
    const std::function<bool()>& isCancelled;
    const std::optional<runtime::CancellationToken>& task;

    /// Whether the caller has given up, by its predicate or else its task.
    bool callerGaveUp() const;
    /// Before each chunk: the task's cancellation, then the caller's
    /// (Failure<FileStorageError>::cancelled).
    void check() const;
};

}  // namespace vantely::transfer_store
