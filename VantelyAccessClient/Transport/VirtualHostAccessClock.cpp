/*
 * Derives a wall clock from a virtual continuous clock. Advancing moves both readings, while a
 * shift moves only the wall reading.
 */
#include "VantelyAccessClient/Transport/VirtualHostAccessClock.hpp"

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
    // The closure shares Wall, so a clock handed out earlier sees later shifts and may outlive
    // this object.
    return HostAccessClock::over(continuous, [continuous, wall = wall_] {
        double sinceZero = std::chrono::duration<double>(continuous.now().time_since_epoch()).count();
        // Start 1000, 5 s elapsed and a shift of -30 read as 975.
        return wall->start + sinceZero + wall->shift.load();
    });
}

HostAccessTime VirtualHostAccessClock::now() const { return clock().read(); }

void VirtualHostAccessClock::advance(runtime::Clock::duration by) { continuous_.advance(by); }

// Adds to the current shift, whereas setWallClockShift replaces it: 10 then 5 gives 15 here, 5
// there.
void VirtualHostAccessClock::shiftWallClock(double seconds) { wall_->shift = wall_->shift.load() + seconds; }

void VirtualHostAccessClock::setWallClockShift(double seconds) { wall_->shift = seconds; }

}  // namespace vantely
