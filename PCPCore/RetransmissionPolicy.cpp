/*
 * Works out how long to wait after each transmission of a request, from clamped settings and a
 * random source the caller supplies.
 */
#include "PCPCore/RetransmissionPolicy.hpp"

#include <algorithm>
#include <cmath>

namespace vantely {

using namespace std::chrono_literals;

// `maximum_` is clamped against `initial_`, so `initial_` must stay declared first.
RetransmissionPolicy::RetransmissionPolicy(Duration initial, Duration maximum, double jitter, int maximumAttempts)
    : initial_(std::max<Duration>(initial, 10ms)),
      maximum_(std::max(maximum, initial_)),
      jitter_(std::isfinite(jitter) ? std::clamp(jitter, 0.0, 0.5) : 0.0),
      maximumAttempts_(std::max(maximumAttempts, 1)) {}

const RetransmissionPolicy& RetransmissionPolicy::pcp() {
    static const RetransmissionPolicy policy(3s, 1024s, 0.1, 4);
    return policy;
}

const RetransmissionPolicy& RetransmissionPolicy::natPMP() {
    static const RetransmissionPolicy policy(250ms, 64s, 0, 9);
    return policy;
}

// With pcp() the fourth wait is 3 s doubled three times, 24 s, then spread to between 21.6 and
// 26.4 s. natPMP() reaches its 64 s maximum exactly at attempt 9.
RetransmissionPolicy::Duration RetransmissionPolicy::delay(int attempt, RandomGenerator& random) const {
    Duration wait = initial_;
    // Doubling stops at the maximum, so no count of attempts overflows.
    for (int k = 1; k < attempt && wait < maximum_; ++k) wait = std::min(wait * 2, maximum_);
    if (!(jitter_ > 0)) return wait;
    return scaled(wait, random.uniform(1 - jitter_, 1 + jitter_));
}

std::chrono::nanoseconds scaled(std::chrono::nanoseconds duration, double factor) {
    return std::chrono::nanoseconds(std::llround(static_cast<double>(duration.count()) * factor));
}

}  // namespace vantely
