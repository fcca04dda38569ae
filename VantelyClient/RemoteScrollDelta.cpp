/*
 * Judges whether a scroll amount is within bounds: isAcceptable adds the rule for cancelled
 * gestures and leaves the rest to isValid.
 */
#include "VantelyClient/RemoteScrollDelta.hpp"

#include <cmath>

namespace vantely {

namespace {

// The largest magnitude of one scroll event on either axis.
constexpr double largestWheelSteps = 16;
constexpr double largestPoints = 4096;

}  // namespace

bool RemoteScrollDelta::isValid() const {
    const double limit = units == RemoteScrollUnits::points ? largestPoints : largestWheelSteps;
    // NaN has to be refused here: it compares false with any limit and would pass the next test.
    if (!std::isfinite(horizontal) || !std::isfinite(vertical)) return false;
    if (std::fabs(horizontal) > limit || std::fabs(vertical) > limit) return false;
    // Points may carry any momentum phase.
    return units == RemoteScrollUnits::points || momentum == RemoteScrollMomentumPhase::none;
}

bool RemoteScrollDelta::isAcceptable(RemoteScrollPhase phase) const {
    if (phase == RemoteScrollPhase::cancelled && (horizontal != 0 || vertical != 0)) return false;
    return isValid();
}

}  // namespace vantely
