#include "Platform/Runtime/Clock.hpp"

#include <boost/asio/steady_timer.hpp>

#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely::runtime {

namespace {

template <class RealClock>
Clock realClock() {
    using Timer = asio::basic_waitable_timer<RealClock>;
    return Clock{
        .now = [] { return Clock::time_point(RealClock::now().time_since_epoch()); },
        .sleep = [](Clock::duration duration) -> asio::awaitable<void> {
            Timer timer(co_await asio::this_coro::executor);
            timer.expires_after(duration);
            co_await timer.async_wait(asio::use_awaitable);
        },
    };
}

}  // namespace

Clock Clock::continuous() { return realClock<ContinuousClock>(); }

Clock Clock::monotonic() { return realClock<std::chrono::steady_clock>(); }

}  // namespace vantely::runtime
