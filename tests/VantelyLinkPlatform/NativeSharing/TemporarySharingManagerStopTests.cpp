// Stopping a running temporary share: how completely the route's stop, the
// clock and the service's answer to the withdrawal let it end, and that a
// share not completely ended is kept for a later stop.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "tests/VantelyLinkPlatform/NativeSharing/SharingManagerFixture.hpp"

namespace vantely {
namespace {

using testing::SharingManagerFixture;

// One row of the table: a change made to the scripted neighbours once a share is running, and what
// its stop must then report. The flags withdrawn and kept are separate because a stop can fail
// after the withdrawal was sent, as with a refusal, or before it was signed, as with an unusable
// clock.
struct StopCase {
    const char* name;
    std::function<void(SharingManagerFixture&)> arrange;
    LinkCleanupState stopped;
    /// Whether a withdrawal was signed and sent.
    bool withdrawn;
    /// Whether the share was kept, so the next stop stops its route again.
    bool kept;

    // GoogleTest finds this by argument lookup, so a failing row shows its name and not the raw
    // bytes of the struct.
    friend void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }
};

class TemporarySharingManagerStop : public ::testing::TestWithParam<StopCase>, protected SharingManagerFixture {};

TEST_P(TemporarySharingManagerStop, ReportsHowCompletelyTheShareEnded) {
    const StopCase& row = GetParam();
    const TemporaryShareRequest request = scripted.request();
    start(request);
    // The start may sign too, so only signatures beyond this count belong to the stop.
    const std::size_t signatures = script().count("signBytes");
    // The change comes after the start, so the share opens against the script's defaults and only
    // the stop meets the altered answer.
    row.arrange(*this);

    EXPECT_EQ(stop(request.id), row.stopped);
    EXPECT_FALSE(isOpen(request.id));
    EXPECT_EQ(script().count("route.stop"), 1u) << "the route is stopped whatever follows";
    EXPECT_EQ(script().count("signBytes") - signatures, row.withdrawn ? 1u : 0u);
    EXPECT_EQ(withdrawals().size(), row.withdrawn ? 1u : 0u);
    EXPECT_TRUE(emitted().empty()) << "a stop's caller records the state itself";

    // A second stop makes kept visible: a share still held has its route stopped again, which
    // gives a count of 2, while a share that ended leaves it at 1.
    stop(request.id);
    EXPECT_EQ(script().count("route.stop"), row.kept ? 2u : 1u);
}

const auto asScripted = [](SharingManagerFixture&) {};

INSTANTIATE_TEST_SUITE_P(
    Rows, TemporarySharingManagerStop,
    ::testing::Values(
        StopCase{"aStoppedRouteAndAnAcceptedWithdrawal", asScripted, LinkCleanupState::complete, true, false},
        StopCase{"aRefusedWithdrawal",
                 [](SharingManagerFixture& fixture) {
                     fixture.script().answer([](auto& answers) {
                         answers.withdraw = {TemporarySharingReply::Failure{PairingError::unavailable}};
                     });
                 },
                 LinkCleanupState::uncertain, true, true},
        StopCase{"aRouteStillClosing",
                 [](SharingManagerFixture& fixture) {
                     // The withdrawal still goes out while the route is closing, but its success
                     // does not raise the result above pending.
                     fixture.script().answer(
                         [](auto& answers) { answers.routeStop = TemporarySharingCleanup::pending; });
                 },
                 LinkCleanupState::pending, true, true},
        StopCase{"aRouteOfUncertainEnd",
                 [](SharingManagerFixture& fixture) {
                     fixture.script().answer(
                         [](auto& answers) { answers.routeStop = TemporarySharingCleanup::uncertain; });
                 },
                 LinkCleanupState::uncertain, true, true},
        StopCase{"aWallClockBefore1970",
                 [](SharingManagerFixture& fixture) {
                     // Shifting by the negated start time less one makes the clock read -1 at the
                     // start time. No withdrawal is signed for such a time, though the route is
                     // still stopped.
                     fixture.scripted.clocks.setWallClockShift(-testing::ScriptedSharingServices::startWallTime - 1);
                 },
                 LinkCleanupState::uncertain, false, true},
        StopCase{"aWallClockThatIsNotANumber",
                 [](SharingManagerFixture& fixture) {
                     // NaN compares false with every number, so a check that only asks whether the
                     // time is below zero would let it through.
                     fixture.scripted.clocks.setWallClockShift(std::numeric_limits<double>::quiet_NaN());
                 },
                 LinkCleanupState::uncertain, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

class TemporarySharingManagerRetriedStop : public ::testing::Test, protected SharingManagerFixture {};

TEST_F(TemporarySharingManagerRetriedStop, ASecondStopWithdrawsWhatTheFirstCouldNot) {
    const TemporaryShareRequest request = scripted.request();
    start(request);
    script().answer(
        [](auto& answers) { answers.withdraw = {TemporarySharingReply::Failure{PairingError::unavailable}}; });
    EXPECT_EQ(stop(request.id), LinkCleanupState::uncertain);

    // The service now accepts, so this stop can finish what the refusal left open.
    script().answer([](auto& answers) { answers.withdraw = {TemporarySharingReply::Ok{}}; });
    EXPECT_EQ(stop(request.id), LinkCleanupState::complete);
    // This is an assertion because the next line indexes the second withdrawal.
    ASSERT_EQ(withdrawals().size(), 2u);
    // Equal signatures show that both withdrawals carry the same invitation, so the retry works
    // from what the kept share remembered.
    EXPECT_EQ(withdrawals()[1].payload.invitation.signature, withdrawals()[0].payload.invitation.signature);
    EXPECT_EQ(script().count("route.stop"), 2u);
    EXPECT_EQ(script().count("route.closeAdmission"), 1u) << "the admission closes once";

    // The completed share is no longer held, so a third stop reports complete without asking the
    // service again.
    EXPECT_EQ(stop(request.id), LinkCleanupState::complete);
    EXPECT_EQ(withdrawals().size(), 2u) << "nothing was left";
}

}  // namespace
}  // namespace vantely
