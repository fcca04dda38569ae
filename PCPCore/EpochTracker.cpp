#include "PCPCore/EpochTracker.hpp"

#include <chrono>

namespace vantely {

bool EpochTracker::observe(std::uint32_t epoch, runtime::ContinuousInstant now) {
    if (!last_) {
        last_ = Sample{epoch, now};
        return false;
    }
    // Signed 64-bit throughout, so 32-bit epochs never wrap.
    std::int64_t previous = last_->epoch;
    std::int64_t current = epoch;
    std::int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - last_->receivedAt).count();
    if (elapsed < 0) elapsed = 0;
    if (rule_ == Rule::natPMP) {
        last_ = Sample{epoch, now};
        return current < previous + 7 * elapsed / 8 - 2;
    }
    if (current < previous - 1) {
        last_ = Sample{epoch, now};
        return true;
    }
    auto judged = [elapsed](std::int64_t serverElapsed) {
        return elapsed + 2 < serverElapsed - serverElapsed / 16 || serverElapsed + 2 < elapsed - elapsed / 16;
    };
    // One second back is a rounding of the server's clock, judged as a clock
    // that stood still: a server that restarted one second into its old
    // epoch and answered at once still shows by the time that passed here.
    if (current == previous - 1) {
        if (!judged(0)) return false;
        last_ = Sample{epoch, now};
        return true;
    }
    last_ = Sample{epoch, now};
    return judged(current - previous);
}

}  // namespace vantely
