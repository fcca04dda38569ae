#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"

#include <atomic>
#include <chrono>

namespace vantely {

struct VirtualHostAccessClock::Wall {
    explicit Wall(double start) : start(start) {}

    const double start;
    std::atomic<double> shift{0};
};

VirtualHostAccessClock::VirtualHostAccessClock(double wallStart)
    : wall_(std::make_shared<Wall>(wallStart)) {}

HostAccessClock VirtualHostAccessClock::clock() const {
    auto continuous = continuous_.clock();
    HostAccessClock clock = HostAccessClock::over(continuous, [] { return 0.0; });
    // Both readings come from one continuous instant: an advance between two
    // readings would show the wall clock a jump ahead of the continuous one.
    clock.read = [continuous, wall = wall_] {
        auto instant = continuous.now();
        double sinceZero = std::chrono::duration<double>(instant.time_since_epoch()).count();
        return HostAccessTime{instant, wall->start + sinceZero + wall->shift.load()};
    };
    clock.sleepUntil = continuous_.sleepUntil();
    return clock;
}

HostAccessTime VirtualHostAccessClock::now() const { return clock().read(); }

void VirtualHostAccessClock::advance(runtime::Clock::duration by) { continuous_.advance(by); }

void VirtualHostAccessClock::shiftWallClock(double seconds) { wall_->shift = wall_->shift.load() + seconds; }

void VirtualHostAccessClock::setWallClockShift(double seconds) { wall_->shift = seconds; }

}  // namespace vantely
