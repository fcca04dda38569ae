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
    if (current == previous - 1) return false;
    last_ = Sample{epoch, now};
    std::int64_t serverElapsed = current - previous;
    return elapsed + 2 < serverElapsed - serverElapsed / 16 || serverElapsed + 2 < elapsed - elapsed / 16;
}

}  // namespace vantely
