/*
 * Both factories end in `over`, which takes instants and waits from one runtime clock, so
 * deadlines and sleeps agree.
 */
#include "VantelyLinkCore/LinkClock.hpp"

namespace vantely {

LinkClock LinkClock::live() {
    return over(runtime::Clock::continuous(), [] { return std::chrono::system_clock::now(); });
}

LinkClock LinkClock::over(runtime::Clock clock, std::function<LinkDate()> date) {
    return LinkClock{
        .date = std::move(date),
        .instant = clock.now,
        .sleep = clock.sleep,
    };
}

}  // namespace vantely
