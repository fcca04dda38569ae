#pragma once

#include <memory>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"

namespace vantely {

/// The host's two clocks for tests: a VirtualClock, and a wall clock that
/// moves with it unless the test shifts it, so leases, drift and clock faults
/// are tested exactly and without real waiting.
///
///     VirtualHostAccessClock clocks(1'700'000'000.0);
///     Component component(clocks.clock());
///     clocks.advance(10s);              // both clocks move by 10 s
///     clocks.shiftWallClock(-6.0);      // the wall clock alone jumps back
class VirtualHostAccessClock {
public:
    /// The wall clock reads `wallStart` at the continuous clock's zero.
    explicit VirtualHostAccessClock(double wallStart);

    /// The injectable clock; it may outlive this object (its sleeps then fail).
    HostAccessClock clock() const;
    HostAccessTime now() const;

    /// Moves both clocks forward and wakes the sleepers now due. Any thread.
    void advance(runtime::Clock::duration by);
    /// Moves the wall clock alone by `seconds` (negative: back; an infinite or
    /// NaN shift makes it read that until another shift sets it again).
    void shiftWallClock(double seconds);
    /// Sets the wall clock's offset from its course to `seconds` exactly.
    void setWallClockShift(double seconds);

    runtime::VirtualClock& continuous() { return continuous_; }

private:
    struct Wall;

    runtime::VirtualClock continuous_;
    std::shared_ptr<Wall> wall_;
};

}  // namespace vantely
