#include "VantelyClient/RemoteWheelAccumulator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantely {

namespace {

/// The distance from |x| to the next larger double.
double unitInLastPlace(double x) {
    const double magnitude = std::fabs(x);
    return std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
}

/// `x` truncated toward zero, except that a value missing an integer only by
/// accumulated rounding error (ten times 0.1 summing to 0.9999999999999999)
/// counts as that integer. `x` is finite and small (a few wheel steps).
std::int64_t wholeSteps(double x) {
    const double nearest = std::round(x);  // halves away from zero
    const double tolerance = 8 * std::max(unitInLastPlace(x), std::ldexp(1.0, -52));
    return static_cast<std::int64_t>(std::fabs(x - nearest) <= tolerance ? nearest : std::trunc(x));
}

}  // namespace

void RemoteWheelAccumulator::reset() { *this = RemoteWheelAccumulator(); }

std::optional<RemoteWheelAccumulator::Steps> RemoteWheelAccumulator::accumulate(const RemoteScrollDelta& delta,
                                                                                const RemotePointerPosition& target,
                                                                                RemoteScrollPhase phase) {
    // For wheel steps, acceptable means finite, at most 16 steps, without
    // momentum, and zero when cancelled: what the remote side can take.
    if (delta.units != RemoteScrollUnits::wheelSteps || !delta.isAcceptable(phase)) return std::nullopt;
    const bool continues =
        target_ == target && (phase == RemoteScrollPhase::changed || phase == RemoteScrollPhase::ended);
    if (!continues) reset();
    target_ = target;
    const double horizontalSum = delta.horizontal + horizontal_;
    const double verticalSum = delta.vertical + vertical_;
    const Steps steps{wholeSteps(horizontalSum), wholeSteps(verticalSum)};
    horizontal_ = horizontalSum - static_cast<double>(steps.horizontal);
    vertical_ = verticalSum - static_cast<double>(steps.vertical);
    if (phase == RemoteScrollPhase::ended || phase == RemoteScrollPhase::cancelled) reset();
    return steps;
}

}  // namespace vantely
