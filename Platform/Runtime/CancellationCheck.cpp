/*
 * Turns the calling task's cancellation flag into an exception at a point the caller picks.
 */
#include "Platform/Runtime/CancellationCheck.hpp"

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely::runtime {

asio::awaitable<void> throwIfCancelled() {
    CancellationToken token = co_await currentCancellation();
    // Nothing clears the flag, so every later check of a cancelled token throws too.
    if (token.isCancelled()) throwTaskCancellation();
}

}  // namespace vantely::runtime
