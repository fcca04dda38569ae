#include "Platform/Runtime/Clock.hpp"

#include "Platform/Runtime/ContinuousTimer.hpp"

namespace vantely::runtime {

Clock Clock::continuous() {
    return Clock{
        .now = [] { return ContinuousClock::now(); },
        .sleep = [](duration wait) -> asio::awaitable<void> {
            ContinuousTimer timer(co_await asio::this_coro::executor);
            timer.expires_after(wait);
            co_await timer.async_wait(asio::use_awaitable);
        },
    };
}

}  // namespace vantely::runtime
