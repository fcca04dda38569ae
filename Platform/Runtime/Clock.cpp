#include "Platform/Runtime/Clock.hpp"

#include "Platform/Runtime/ContinuousTimer.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely::runtime {

Clock Clock::continuous() {
    return Clock{
        .now = [] { return ContinuousClock::now(); },
        .sleep = [](duration wait) -> asio::awaitable<void> {
            CancellationToken token = co_await currentCancellation();
            ContinuousTimer timer(co_await asio::this_coro::executor);
            timer.expires_after(wait);
            // The timer reports the task's cancellation as operation_aborted;
            // the task's code must see it as cancellation, never as a failure.
            try {
                co_await timer.async_wait(asio::use_awaitable);
            } catch (...) {
                if (endedByCancellation(std::current_exception(), token)) throwTaskCancellation();
                throw;
            }
        },
    };
}

}  // namespace vantely::runtime
