/*
 * Finds the calling coroutine's task token through its executor, which is a RuntimeExecutor when
 * spawn() started the coroutine.
 */
#include "Platform/Runtime/Task.hpp"

namespace vantely::runtime {

asio::awaitable<CancellationToken> currentCancellation() {
    auto executor = co_await asio::this_coro::executor;
    if (const auto* runtime = executor.target<RuntimeExecutor>(); runtime && runtime->task()) co_return *runtime->task();
    co_return CancellationToken();
}

}  // namespace vantely::runtime
