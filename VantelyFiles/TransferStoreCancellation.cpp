/*
 * Turns a caller that has given up into an exception, the task's own cancellation taking
 * precedence over the store's failure.
 */
#include "VantelyFiles/TransferStoreCancellation.hpp"

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyFiles/FileStorageError.hpp"

namespace vantely::transfer_store {

void throwIfTaskCancelled(const std::optional<runtime::CancellationToken>& task) {
    if (task && task->isCancelled()) runtime::throwTaskCancellation();
}

// A predicate, when set, replaces the token here, so check() asks the token separately.
bool Cancellation::callerGaveUp() const { return isCancelled ? isCancelled() : task && task->isCancelled(); }

void Cancellation::check() const {
    throwIfTaskCancelled(task);
    if (callerGaveUp()) throw Failure(FileStorageError::cancelled);
}

}  // namespace vantely::transfer_store
