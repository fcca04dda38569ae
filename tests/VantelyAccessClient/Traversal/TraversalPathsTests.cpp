/*
 * Drives TraversalPaths through checks and their answers on a virtual clock and inspects its
 * public state along the way. beginProbe issues a token and files the check under pending;
 * recordValidation matches an answer to it, stores the round trip under validated and weighs the
 * selection anew, which reselect also does when only time has passed. Nothing sleeps: instants are
 * passed in, so limits can be met to the nanosecond. The tests go from matching and expiry through
 * smoothing and the choice of a path to the bounds on the pending table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalPaths.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Instant = TraversalPaths::Instant;
using Duration = TraversalPaths::Duration;

/// Instants of a virtual continuous clock, counted from a start well after 0.
Instant at(Duration sinceStart) { return Instant{} + 1000s + sinceStart; }

// Tests that vary one part of a path leave the others at these defaults, so two paths differ just
// where the test means them to.
TraversalPath pathTo(std::string address, std::uint16_t port = 40000, std::int64_t socket = 0) {
    return TraversalPath{{std::move(address), port}, socket};
}

const TraversalPath pathA = pathTo("198.51.100.1");
const TraversalPath pathB = pathTo("198.51.100.2");

/// A check of `path` sent at `sent` and answered at `sent + rtt`.
bool answered(TraversalPaths& paths, const TraversalPath& path, Duration sent, Duration rtt) {
    // A check may be refused and give no token. The test is then marked as failed and false comes
    // back, without reading the empty optional.
    auto token = paths.beginProbe(path, at(sent));
    EXPECT_TRUE(token);
    return token && paths.recordValidation(*token, path, at(sent + rtt));
}

// A token counts only together with the exact path its check went out on: address, port and
// socket. A mismatch must leave the check pending, or a stray answer would use up the token before
// the right one arrives.
TEST(TraversalPaths, IgnoresUnknownAndMisdirectedAnswers) {
    TraversalPaths paths;
    auto token = paths.beginProbe(pathA, at(0ms));
    ASSERT_TRUE(token);
    ASSERT_EQ(token->size(), 12u);
    struct Case {
        const char* name;
        Bytes token;
        TraversalPath path;
    };
    const Case cases[] = {
        {"a token never issued", Bytes(12, 0x5a), pathA},
        {"the token, shortened", Bytes(token->begin(), token->end() - 1), pathA},
        {"another socket", *token, pathTo("198.51.100.1", 40000, 1)},
        {"another port", *token, pathTo("198.51.100.1", 40001)},
        {"another address", *token, pathB},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(paths.recordValidation(c.token, c.path, at(10ms))) << c.name;
        EXPECT_EQ(paths.pending.size(), 1u) << c.name;
        EXPECT_TRUE(paths.validated.empty()) << c.name;
    }
    EXPECT_TRUE(paths.recordValidation(*token, pathA, at(10ms)));
    EXPECT_TRUE(paths.pending.empty());
}

// The limit is exclusive: an answer 5 s after its check is refused, one at 5 s less 1 ns is taken.
// Path B's check left at 1 ms, hence the extra 1 ms in the time of its answer.
TEST(TraversalPaths, RefusesAnswersFiveSecondsLateAndForgetsTheirChecks) {
    TraversalPaths paths;
    auto late = paths.beginProbe(pathA, at(0ms));
    auto inTime = paths.beginProbe(pathB, at(1ms));
    EXPECT_FALSE(paths.recordValidation(*late, pathA, at(5s)));
    EXPECT_EQ(paths.pending.count(*late), 1u) << "stays pending until the next check";
    EXPECT_TRUE(paths.recordValidation(*inTime, pathB, at(1ms + 5s - 1ns)));
    // Expired checks are cleared when a new one begins. The first check is exactly 5 s old at this
    // instant, so it goes.
    paths.beginProbe(pathB, at(5s));
    EXPECT_EQ(paths.pending.count(*late), 0u);
}

// The cap stops new paths, not known ones. Port 33 is refused although its token and path are
// right, and its token is used up all the same, while port 7 can still be refreshed with the table
// full.
TEST(TraversalPaths, KeepsAtMost32ValidatedPaths) {
    TraversalPaths paths;
    for (std::uint16_t port = 1; port <= 32; ++port)
        ASSERT_TRUE(answered(paths, pathTo("198.51.100.9", port), 0ms, 10ms));
    auto token = paths.beginProbe(pathTo("198.51.100.9", 33), at(20ms));
    EXPECT_FALSE(paths.recordValidation(*token, pathTo("198.51.100.9", 33), at(30ms)));
    EXPECT_EQ(paths.pending.count(*token), 0u);
    EXPECT_EQ(paths.validated.size(), 32u);
    EXPECT_TRUE(answered(paths, pathTo("198.51.100.9", 7), 40ms, 10ms));
}

// The first sample is taken as it is; a later one weighs a quarter: (3 * 40 + 80) / 4 = 50 ms. The
// latest unsmoothed value stays beside it in rtt.
TEST(TraversalPaths, SmoothsTheRoundTripAndTruncatesToNanoseconds) {
    TraversalPaths paths;
    ASSERT_TRUE(answered(paths, pathA, 0ms, 40ms));
    EXPECT_EQ(paths.validated.at(pathA).smoothedRTT, 40ms);
    ASSERT_TRUE(answered(paths, pathA, 100ms, 80ms));
    EXPECT_EQ(paths.validated.at(pathA).rtt, 80ms);
    EXPECT_EQ(paths.validated.at(pathA).smoothedRTT, 50ms);
    EXPECT_EQ(paths.validated.at(pathA).probeSentAt, at(100ms));
    EXPECT_EQ(paths.validated.at(pathA).received, at(180ms));

    TraversalPaths fine;
    ASSERT_TRUE(answered(fine, pathB, 0ms, 1ns));
    ASSERT_TRUE(answered(fine, pathB, 1ms, 2ns));
    EXPECT_EQ(fine.validated.at(pathB).smoothedRTT, 1ns) << "(3 + 2) / 4 truncates to 1";
}

// The older check took 300 ms, but one sent after it has been answered already. The late answer
// still shows that the path is alive, so it moves received, while the round trips and probeSentAt
// stay with the newer check. Averaged in, it would have raised smoothedRTT to (3 * 20 + 300) / 4 =
// 90 ms.
TEST(TraversalPaths, ALateAnswerToAnOlderCheckOnlyRefreshesTheArrival) {
    TraversalPaths paths;
    auto older = paths.beginProbe(pathA, at(0ms));
    auto newer = paths.beginProbe(pathA, at(100ms));
    ASSERT_TRUE(paths.recordValidation(*newer, pathA, at(120ms)));
    ASSERT_TRUE(paths.recordValidation(*older, pathA, at(300ms)));
    const auto& entry = paths.validated.at(pathA);
    EXPECT_EQ(entry.received, at(300ms));
    EXPECT_EQ(entry.rtt, 20ms);
    EXPECT_EQ(entry.smoothedRTT, 20ms);
    EXPECT_EQ(entry.probeSentAt, at(100ms));

    // Two checks sent at the same instant: the second answer is no newer.
    auto first = paths.beginProbe(pathB, at(400ms));
    // Newer means strictly later, so this check's 60 ms is not averaged in.
    auto second = paths.beginProbe(pathB, at(400ms));
    ASSERT_TRUE(paths.recordValidation(*first, pathB, at(420ms)));
    ASSERT_TRUE(paths.recordValidation(*second, pathB, at(460ms)));
    EXPECT_EQ(paths.validated.at(pathB).rtt, 20ms);
    EXPECT_EQ(paths.validated.at(pathB).smoothedRTT, 20ms);
    EXPECT_EQ(paths.validated.at(pathB).received, at(460ms));
}

// With nothing selected there is nothing to hold on to, so one answer is enough. selectedAt is the
// time of that answer, not of its check.
TEST(TraversalPaths, SelectsTheFirstValidatedPathAtOnce) {
    TraversalPaths paths;
    ASSERT_TRUE(answered(paths, pathB, 0ms, 40ms));
    EXPECT_EQ(paths.selected, pathB);
    EXPECT_EQ(paths.selectedAt, at(40ms));
}

TEST(TraversalPaths, BreaksTiesByAddressTextThenPortThenSocket) {
    struct Case {
        const char* name;
        TraversalPath first;
        TraversalPath second;
        TraversalPath best;
    };
    const Case cases[] = {
        {"address text", pathTo("198.51.100.9"), pathTo("198.51.100.10"), pathTo("198.51.100.10")},
        {"port", pathTo("198.51.100.1", 50000), pathTo("198.51.100.1", 40000), pathTo("198.51.100.1", 40000)},
        {"socket", pathTo("198.51.100.1", 40000, 2), pathTo("198.51.100.1", 40000, 1),
         pathTo("198.51.100.1", 40000, 1)},
    };
    for (const auto& c : cases) {
        TraversalPaths paths;
        ASSERT_TRUE(answered(paths, c.first, 0ms, 20ms));
        ASSERT_TRUE(answered(paths, c.second, 0ms, 20ms));
        // An equal path does not unseat a selection, so the first one would stay. Clearing it
        // makes reselect choose afresh between the two.
        paths.selected.reset();
        paths.reselect(at(30ms));
        EXPECT_EQ(paths.selected, c.best) << c.name;
    }
}

/// Path A selected at 0 with 40 ms; A keeps answering every 100 ms so that it
/// stays fresh, and B answers with `challengerRTT` from `from` on, every 100 ms.
struct ChallengeTest : ::testing::Test {
    TraversalPaths paths;

    void SetUp() override {
        // The check leaves 40 ms before the start, so that its answer, and with it the selection,
        // falls on 0.
        ASSERT_TRUE(answered(paths, pathA, -40ms, 40ms));
        ASSERT_EQ(paths.selectedAt, at(0ms));
    }

    // Both answers land at `when`, whatever their round trips, because each check is dated back by
    // its own. For a repeated call to add a sample, its check must be sent later than the last one
    // answered on that path.
    void answerBoth(Duration when, Duration challengerRTT) {
        ASSERT_TRUE(answered(paths, pathA, when - 40ms, 40ms));
        ASSERT_TRUE(answered(paths, pathB, when - challengerRTT, challengerRTT));
    }
};

TEST_F(ChallengeTest, AChallengerMustBeatTheSelectionByTheMarginAndTheFactor) {
    struct Case {
        const char* name;
        Duration rtt;
        bool challenges;
    };
    const Case cases[] = {
        {"33 ms: 5 ms faster, but 41.25 is not below 40", 33ms, false},
        {"34 ms: not 5 ms faster", 34ms, false},
        {"31 ms: 38.75 is below 40", 31ms, true},
        {"30 ms", 30ms, true},
    };
    for (const auto& c : cases) {
        // Starts B afresh for each case. Otherwise the 34 ms check, sent at 66 ms, would be older
        // than the 33 ms one sent at 67 ms, and B's round trip would stay at 33 ms.
        paths.validated.erase(pathB);
        paths.challenger.reset();
        answerBoth(100ms, c.rtt);
        EXPECT_EQ(paths.challenger.has_value(), c.challenges) << c.name;
        if (c.challenges) {
            EXPECT_EQ(paths.challenger->path, pathB) << c.name;
        }
        // One winning sample makes a challenger but does not switch the selection.
        EXPECT_EQ(paths.selected, pathA) << c.name;
    }
}

// The selection dates from 0, so from 2000 ms on its age no longer holds the switch back, and four
// samples are enough. What remains is the half second since B became challenger at 2000 ms, which
// is up at exactly 2500 ms.
TEST_F(ChallengeTest, SwitchesAfterThreeSamplesAndHalfASecondOnceTheSelectionIsTwoSecondsOld) {
    answerBoth(2000ms, 10ms);
    ASSERT_TRUE(paths.challenger);
    EXPECT_EQ(paths.challenger->since, at(2000ms));
    answerBoth(2100ms, 10ms);
    answerBoth(2200ms, 10ms);
    answerBoth(2400ms, 10ms);
    EXPECT_EQ(paths.challenger->samples, 4);
    EXPECT_EQ(paths.selected, pathA) << "four samples within 0.4 s";
    paths.reselect(at(2500ms) - 1ns);
    EXPECT_EQ(paths.selected, pathA);
    // No answer arrives between these calls: time alone completes the switch, so reselect has to
    // be called for it to happen.
    paths.reselect(at(2500ms));
    EXPECT_EQ(paths.selected, pathB);
    EXPECT_EQ(paths.selectedAt, at(2500ms));
    EXPECT_FALSE(paths.challenger);
}

TEST_F(ChallengeTest, HoldsAYoungSelectionForTwoSeconds) {
    // By 700 ms B has its samples and 600 ms as challenger, which leaves the age of the selection
    // as the last condition. A was heard at 700 ms, so at 2000 ms it is not silent and B takes
    // over by winning the challenge.
    for (auto when : {100ms, 200ms, 300ms, 700ms}) answerBoth(when, 10ms);
    EXPECT_EQ(paths.challenger->samples, 4);
    paths.reselect(at(2000ms) - 1ns);
    EXPECT_EQ(paths.selected, pathA);
    paths.reselect(at(2000ms));
    EXPECT_EQ(paths.selected, pathB);
}

TEST_F(ChallengeTest, CountsOnlyAnswersToNewerChecks) {
    answerBoth(2000ms, 10ms);
    auto older = paths.beginProbe(pathB, at(2010ms));
    auto newer = paths.beginProbe(pathB, at(2020ms));
    ASSERT_TRUE(paths.recordValidation(*newer, pathB, at(2030ms)));
    EXPECT_EQ(paths.challenger->samples, 2);
    ASSERT_TRUE(paths.recordValidation(*older, pathB, at(2040ms)));
    // By now both waiting times have passed, so the count of two samples, from the checks sent at
    // 1990 and 2020 ms, is what keeps A selected.
    paths.reselect(at(2600ms));
    paths.reselect(at(2700ms));
    EXPECT_EQ(paths.challenger->samples, 2) << "an older check and bare reselections add nothing";
    EXPECT_EQ(paths.selected, pathA);
}

TEST_F(ChallengeTest, AChallengerThatStopsWinningIsDropped) {
    answerBoth(2000ms, 10ms);
    ASSERT_TRUE(paths.challenger);
    // B's smoothed round trip climbs back towards A's.
    for (auto when : {2100ms, 2200ms, 2300ms, 2400ms}) answerBoth(when, 60ms);
    // B's average goes 10, 22.5, 31.875, 38.9 ms. At 31.875 it still wins, since 1.25 times that
    // is 39.84; at 38.9 it no longer does. That is at 2300 ms, before the half second that would
    // have let it take over.
    EXPECT_FALSE(paths.challenger);
    EXPECT_EQ(paths.selected, pathA);
}

TEST(TraversalPaths, ReplacesASilentSelectionAtOnceOrClearsIt) {
    TraversalPaths paths;
    // A is last heard at 10 ms and B at 1050 ms, so they fall silent at 3010 and 4050 ms.
    ASSERT_TRUE(answered(paths, pathA, 0ms, 10ms));
    ASSERT_TRUE(answered(paths, pathB, 1000ms, 50ms));
    EXPECT_EQ(paths.selected, pathA);
    paths.reselect(at(3010ms) - 1ns);
    EXPECT_EQ(paths.selected, pathA);
    paths.reselect(at(3010ms));
    EXPECT_EQ(paths.selected, pathB) << "A went 3 s without an answer";
    EXPECT_EQ(paths.selectedAt, at(3010ms));
    // B has been selected for just 1040 ms: the two-second hold delays challengers and does not
    // keep a silent path. With no path left, the selection and its time are cleared together.
    paths.reselect(at(4050ms));
    EXPECT_FALSE(paths.selected);
    EXPECT_FALSE(paths.selectedAt);
    EXPECT_TRUE(paths.validated.empty());
}

TEST(TraversalPaths, ResetsWhenEmptiedAndReselected) {
    TraversalPaths paths;
    ASSERT_TRUE(answered(paths, pathA, 0ms, 40ms));
    ASSERT_TRUE(answered(paths, pathB, 2000ms, 10ms));
    ASSERT_TRUE(paths.challenger);
    paths.beginProbe(pathA, at(2100ms));
    // The tables are emptied from outside, so selected and challenger still name paths that
    // validated no longer holds. reselect has to drop both, and selectedAt with them.
    paths.pending.clear();
    paths.validated.clear();
    paths.reselect(at(2200ms));
    EXPECT_FALSE(paths.selected);
    EXPECT_FALSE(paths.selectedAt);
    EXPECT_FALSE(paths.challenger);
}

TEST(TraversalPaths, KeepsTheOldestAndTwoNewestChecksOfAPath) {
    TraversalPaths paths;
    // Written straight into the table, since beginProbe would thin the checks as they came in.
    for (int i = 1; i <= 5; ++i)
        paths.pending.emplace(Bytes(12, static_cast<std::uint8_t>(i)), TraversalPaths::Probe{pathA, at(i * 1ms)});
    paths.pending.emplace(Bytes(12, 0x77), TraversalPaths::Probe{pathB, at(2ms)});
    auto token = paths.beginProbe(pathA, at(10ms));
    ASSERT_TRUE(token);
    std::vector<Instant> kept;
    for (const auto& [_, probe] : paths.pending)
        if (probe.path == pathA) kept.push_back(probe.sent);
    std::sort(kept.begin(), kept.end());
    // The thinning comes before the new check is added: of the checks from 1 to 5 ms it keeps 1, 4
    // and 5, and the one at 10 ms joins them as the fourth.
    EXPECT_EQ(kept, (std::vector<Instant>{at(1ms), at(4ms), at(5ms), at(10ms)}));
    EXPECT_EQ(paths.pending.count(Bytes(12, 0x77)), 1u) << "other paths are left alone";
}

TEST(TraversalPaths, AFullPendingTableMakesRoomOnlyForTheSelectedPath) {
    TraversalPaths paths;
    ASSERT_TRUE(answered(paths, pathA, 0ms, 10ms));
    ASSERT_EQ(paths.selected, pathA);
    // Each check goes to a port of its own, so the thinning per path removes none and the table
    // reaches its limit of 128.
    for (std::uint16_t port = 1; port <= 128; ++port)
        ASSERT_TRUE(paths.beginProbe(pathTo("198.51.100.9", port), at(port * 1ms)));
    EXPECT_FALSE(paths.beginProbe(pathB, at(200ms)));
    EXPECT_EQ(paths.pending.size(), 128u);

    // The selected path gets in by pushing out a single check, so the size stays at 128. At 200 ms
    // no check is near its 5 s, so the room cannot have come from expiry.
    auto token = paths.beginProbe(pathA, at(200ms));
    ASSERT_TRUE(token);
    EXPECT_EQ(paths.pending.size(), 128u);
    for (const auto& [_, probe] : paths.pending)
        EXPECT_NE(probe.path, pathTo("198.51.100.9", 1)) << "the oldest check of another path made room";

    // Once checks expire there is room for any path again.
    EXPECT_TRUE(paths.beginProbe(pathB, at(5001ms + 128ms)));
}

}  // namespace
}  // namespace vantely
