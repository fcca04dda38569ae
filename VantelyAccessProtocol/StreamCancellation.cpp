/*
 * Registers a close handler with the calling task's cancellation token and turns a cancelled task
 * into a thrown failure.
 */
#include "VantelyAccessProtocol/StreamCancellation.hpp"

#include "Platform/Runtime/Task.hpp"

namespace vantely {

runtime::asio::awaitable<StreamCancellationGuard> StreamCancellationGuard::install(std::function<void()> close) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    runtime::CancellationRegistration registration = token.onCancel(std::move(close));
    StreamCancellationGuard guard(std::move(token), std::move(registration));
    // Checking after registration also catches a task cancelled before or while the handler was
    // installed.
    guard.throwIfCancelled();
    co_return guard;
}

void StreamCancellationGuard::throwIfCancelled() const {
    if (token_.isCancelled()) runtime::throwTaskCancellation();
}

}  // namespace vantely
