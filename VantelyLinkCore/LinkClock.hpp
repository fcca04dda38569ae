#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyLinkCore/LinkDate.hpp"

namespace vantely {

/// Every time the controller uses: wall-clock dates for what it shows, the
/// continuous clock for its deadlines and waits. Injected so tests run on a
/// virtual clock.
struct LinkClock {
    using Duration = runtime::ContinuousClock::duration;

    std::function<LinkDate()> date;
    std::function<runtime::ContinuousInstant()> instant;
    /// Waits that long on the continuous clock; cancelling the waiting task
    /// ends it with a cancellation error.
    std::function<runtime::asio::awaitable<void>(Duration)> sleep;

    /// The system's wall clock and continuous clock.
    static LinkClock live();
    /// `clock` for instants and waits, `date` for the wall clock.
    static LinkClock over(runtime::Clock clock, std::function<LinkDate()> date);
};

}  // namespace vantely
