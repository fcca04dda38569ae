/*
 * Checks how fractional wheel movement turns into whole steps, with the remainder carried to the
 * next event. The table test feeds a row's events in order to one accumulator, compares the steps
 * returned for each, and then compares the remainders and target left behind. An accepted event
 * returns steps, possibly zero; a refused one returns nullopt and leaves the state alone. A began
 * phase, a new position or a missing target drops the old remainder, and an accepted ended or
 * cancelled event clears both remainder and target. Two shorter tests cover rounding error and
 * reset.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "VantelyClient/RemoteWheelAccumulator.hpp"

namespace vantely {
namespace {

using AccumulatorPhase = RemoteScrollPhase;
using AccumulatorSteps = RemoteWheelAccumulator::Steps;

/// One wheel event and the whole steps it should give.
struct WheelEvent {
    double horizontal;
    double vertical;
    RemotePointerPosition at;
    AccumulatorPhase phase;
    // nullopt means the event is refused. Steps{0, 0} means it is accepted but has not yet added
    // up to a whole step.
    std::optional<AccumulatorSteps> expected;
    // Units and momentum have defaults so that ordinary rows can leave them out. Rows are filled
    // by position, so these two have to stay last and in this order.
    RemoteScrollUnits units = RemoteScrollUnits::wheelSteps;
    RemoteScrollMomentumPhase momentum = RemoteScrollMomentumPhase::none;
};

struct WheelSequenceRow {
    const char* label;
    std::vector<WheelEvent> events;
    // What the accumulator carries after the last event.
    double horizontal;
    double vertical;
    // nullopt when no gesture is being followed: before the first accepted event, or after one
    // that ended or was cancelled.
    std::optional<RemotePointerPosition> target;
};

// The two positions differ by one in a single coordinate, so even the smallest whole-number move
// must count as a new target.
constexpr RemotePointerPosition wheelHere{10, 10};
constexpr RemotePointerPosition wheelThere{11, 10};

// Steps are cut towards zero and the rest is kept with its sign. In the first row the sum runs
// 0.4, 0.8, 1.2, so the third event gives 1 and leaves 0.2. With -0.6 twice the sum is -1.2,
// giving -1 and leaving -0.2. Vertically, -1.5 gives -1 and leaves -0.5; another -0.5 makes -1,
// which gives -1 and leaves nothing.
TEST(RemoteWheelAccumulatorTests, TurnsFractionalStepsOfOneGestureIntoWholeSteps) {
    // In the rows that start afresh, a carried 0.6 would make 1.2 and give a step, so Steps{0, 0}
    // proves it was dropped. An ended event is counted before clearing: 0.4 + 0.7 = 1.1 gives 1,
    // and the last 0.1 is discarded. The limit of 16 applies before truncation, so 16.5 is refused
    // although it would truncate to 16.
    const WheelSequenceRow rows[] = {
        {"0.4 three times carries about 0.2",
         {{0.4, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {0.4, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.4, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{1, 0}}},
         0.2, 0, wheelHere},
        {"0.4 three times, then ended with nothing",
         {{0.4, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {0.4, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.4, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{1, 0}},
          {0, 0, wheelHere, AccumulatorPhase::ended, AccumulatorSteps{0, 0}}},
         0, 0, std::nullopt},
        {"ten times 0.1 counts as one step",
         {{0.1, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {0.1, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.1, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.1, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.1, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.1, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.1, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.1, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.1, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}},
          {0.1, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{1, 0}}},
         -1.1102230246251565e-16, 0, wheelHere},
        {"-0.6 twice keeps the sign",
         {{-0.6, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {-0.6, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{-1, 0}}},
         -0.2, 0, wheelHere},
        {"vertical steps carry as horizontal ones do",
         {{0, -1.5, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, -1}},
          {0.25, -0.5, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, -1}}},
         0.25, 0, wheelHere},
        {"fractions are truncated, not rounded",
         {{2.9, -2.9, wheelHere, AccumulatorPhase::began, AccumulatorSteps{2, -2}}}, 0.9, -0.9, wheelHere},
        {"the largest step", {{16, -16, wheelHere, AccumulatorPhase::began, AccumulatorSteps{16, -16}}}, 0, 0,
         wheelHere},
        {"a new position starts afresh",
         {{0.6, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {0.6, 0, wheelThere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}}},
         0.6, 0, wheelThere},
        {"began at the same position starts afresh",
         {{0.6, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {0.6, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}}},
         0.6, 0, wheelHere},
        {"changed without a target starts afresh",
         {{0.6, 0, wheelHere, AccumulatorPhase::changed, AccumulatorSteps{0, 0}}}, 0.6, 0, wheelHere},
        {"ended with a remainder still sends its whole step",
         {{0.4, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {0.7, 0, wheelHere, AccumulatorPhase::ended, AccumulatorSteps{1, 0}}},
         0, 0, std::nullopt},
        {"cancelled with zeros empties the accumulator",
         {{0.4, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {0, 0, wheelHere, AccumulatorPhase::cancelled, AccumulatorSteps{0, 0}}},
         0, 0, std::nullopt},
        {"cancelled with half a step is refused and changes nothing",
         {{0.4, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {0.5, 0, wheelHere, AccumulatorPhase::cancelled, std::nullopt}},
         0.4, 0, wheelHere},
        {"points are refused and change nothing",
         {{0.4, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {3, 0, wheelThere, AccumulatorPhase::changed, std::nullopt, RemoteScrollUnits::points}},
         0.4, 0, wheelHere},
        {"momentum is refused",
         {{0.4, 0, wheelHere, AccumulatorPhase::began, AccumulatorSteps{0, 0}},
          {1, 0, wheelThere, AccumulatorPhase::began, std::nullopt, RemoteScrollUnits::wheelSteps,
           RemoteScrollMomentumPhase::began}},
         0.4, 0, wheelHere},
        {"more than 16 steps is refused",
         {{16.5, 0, wheelHere, AccumulatorPhase::began, std::nullopt},
          {0, -17, wheelHere, AccumulatorPhase::began, std::nullopt}},
         0, 0, std::nullopt},
        {"values that are not finite are refused",
         {{std::numeric_limits<double>::quiet_NaN(), 0, wheelHere, AccumulatorPhase::began, std::nullopt},
          {0, std::numeric_limits<double>::infinity(), wheelHere, AccumulatorPhase::began, std::nullopt}},
         0, 0, std::nullopt},
    };
    // The rows refusing points and momentum send their event to wheelThere, so an unchanged target
    // shows that refusal comes before any restart at the new position.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Made once per row and outside the event loop, so that remainders last from event to
        // event but not from row to row.
        RemoteWheelAccumulator accumulator;
        for (std::size_t index = 0; index < row.events.size(); ++index) {
            SCOPED_TRACE(index);
            const auto& event = row.events[index];
            const RemoteScrollDelta delta{event.horizontal, event.vertical, event.units, event.momentum};
            EXPECT_EQ(accumulator.accumulate(delta, event.at, event.phase), event.expected);
        }
        // Remainders are results of binary arithmetic, and 0.4 added three times less 1 is not
        // exactly 0.2, hence the tolerance. The target is not computed, so it is compared exactly.
        EXPECT_NEAR(accumulator.horizontal(), row.horizontal, 1e-12);
        EXPECT_NEAR(accumulator.vertical(), row.vertical, 1e-12);
        EXPECT_EQ(accumulator.target(), row.target);
    }
}

// The table's tolerance of 1e-12 cannot tell this remainder from zero, so this test compares
// exactly.
TEST(RemoteWheelAccumulatorTests, TenthsLeaveTheirRoundingErrorAsATinyNegativeRemainder) {
    RemoteWheelAccumulator accumulator;
    accumulator.accumulate({0.1, 0}, wheelHere, AccumulatorPhase::began);
    // One began and nine changed events add up ten tenths. Sending began again would drop the sum
    // gathered so far.
    for (int event = 0; event < 9; ++event) accumulator.accumulate({0.1, 0}, wheelHere, AccumulatorPhase::changed);
    // The running sum is 0.9999999999999999, which counts as one step.
    EXPECT_EQ(accumulator.horizontal(), 0.9999999999999999 - 1.0);
    // Plain truncation of the sum would give no step. Counting it as one leaves about -1.1e-16,
    // which is kept as it is and not raised to zero.
    EXPECT_LT(accumulator.horizontal(), 0);
}

TEST(RemoteWheelAccumulatorTests, ResetForgetsRemaindersAndTarget) {
    RemoteWheelAccumulator accumulator;
    // Leaves a remainder on both axes and a target, so that reset has something to clear in each.
    // If this failed, the checks after it would mean little.
    ASSERT_EQ(accumulator.accumulate({0.7, -0.3}, wheelHere, AccumulatorPhase::began), (AccumulatorSteps{0, 0}));
    accumulator.reset();
    EXPECT_EQ(accumulator.horizontal(), 0);
    EXPECT_EQ(accumulator.vertical(), 0);
    EXPECT_EQ(accumulator.target(), std::nullopt);
    // A surviving 0.7 would make 1.4 here and give a step. The phase is changed because began
    // would start afresh by itself and hide a remainder that reset had left.
    EXPECT_EQ(accumulator.accumulate({0.7, 0}, wheelHere, AccumulatorPhase::changed), (AccumulatorSteps{0, 0}));
}

}  // namespace
}  // namespace vantely
