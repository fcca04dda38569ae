/*
 * Pins which scroll deltas count as valid and which are acceptable in a given gesture phase. Each
 * test walks a table: the first feeds a delta to isValid, the second feeds a delta and a phase to
 * isAcceptable, and every row carries the answer it expects. The second table builds on the first
 * rule, with rows where a delta that breaks the limit or the momentum rule is refused whatever
 * else it holds.
 */
#include <gtest/gtest.h>

#include <limits>

#include "VantelyClient/RemoteScrollDelta.hpp"

namespace vantely {
namespace {

// NaN compares false with every number, so a check written as "refuse when above the limit" would
// let it through. The NaN rows hold isValid to refusing it on either axis.
constexpr double scrollNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double scrollInfinity = std::numeric_limits<double>::infinity();
constexpr auto wheel = RemoteScrollUnits::wheelSteps;
constexpr auto points = RemoteScrollUnits::points;
using Momentum = RemoteScrollMomentumPhase;

struct ScrollValidityRow {
    const char* label;
    RemoteScrollDelta delta;
    bool valid;
};

TEST(RemoteScrollDeltaTests, ValidWithinTheUnitsLimitAndWithoutMomentumForWheelSteps) {
    // The limits are inclusive and depend on the unit: 16 for wheel steps and 4096 for points, in
    // both directions. So 16 wheel steps pass and 16.0001 fail, while 4096 points pass and 4097
    // fail. Momentum belongs to points alone, which is why a zero wheel delta with ended momentum
    // is still refused.
    const ScrollValidityRow rows[] = {
        {"wheel steps at the limit", {16, -16, wheel, Momentum::none}, true},
        {"wheel steps just past the limit horizontally", {16.0001, 0, wheel, Momentum::none}, false},
        {"wheel steps just past the limit vertically", {0, -16.0001, wheel, Momentum::none}, false},
        {"wheel steps with momentum", {16, -16, wheel, Momentum::began}, false},
        {"wheel steps with ended momentum", {0, 0, wheel, Momentum::ended}, false},
        {"points with momentum", {16, -16, points, Momentum::began}, true},
        {"points at the limit", {4096, -4096, points, Momentum::changed}, true},
        {"points past the limit horizontally", {4097, 0, points, Momentum::none}, false},
        {"points past the limit vertically", {0, -4097, points, Momentum::none}, false},
        {"wheel NaN horizontally", {scrollNaN, 0, wheel, Momentum::none}, false},
        {"wheel infinite vertically", {0, scrollInfinity, wheel, Momentum::none}, false},
        {"points NaN vertically", {0, scrollNaN, points, Momentum::none}, false},
        {"points negative infinity horizontally", {-scrollInfinity, 0, points, Momentum::none}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.delta.isValid(), row.valid);
    }
}

struct ScrollAcceptabilityRow {
    const char* label;
    RemoteScrollDelta delta;
    RemoteScrollPhase phase;
    bool acceptable;
};

TEST(RemoteScrollDeltaTests, AcceptableWhenValidAndZeroIfCancelled) {
    // A cancelled phase also needs both axes to be zero. Negative zero compares equal to zero and
    // passes, while 0.5 is refused when cancelled yet accepted when ended.
    const ScrollAcceptabilityRow rows[] = {
        {"cancelled with zeros", {0, 0, wheel, Momentum::none}, RemoteScrollPhase::cancelled, true},
        {"cancelled with negative zero", {-0.0, 0, points, Momentum::ended}, RemoteScrollPhase::cancelled, true},
        {"cancelled with half a step", {0.5, 0, wheel, Momentum::none}, RemoteScrollPhase::cancelled, false},
        {"cancelled with a vertical point", {0, 1, points, Momentum::none}, RemoteScrollPhase::cancelled, false},
        {"ended with half a step", {0.5, 0, wheel, Momentum::none}, RemoteScrollPhase::ended, true},
        {"changed with a step", {0, 1, wheel, Momentum::none}, RemoteScrollPhase::changed, true},
        {"began past the limit", {17, 0, wheel, Momentum::none}, RemoteScrollPhase::began, false},
        {"cancelled with zeros but momentum on wheel steps", {0, 0, wheel, Momentum::changed},
         RemoteScrollPhase::cancelled, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.delta.isAcceptable(row.phase), row.acceptable);
    }
}

}  // namespace
}  // namespace vantely
