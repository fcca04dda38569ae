/*
 * Checks which media health cases count as impaired, and that a diagnostics value hands back each
 * constructor argument through the matching accessor, with empty optionals kept empty.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>

#include "VantelyClient/RemoteMediaDiagnostics.hpp"
#include "VantelyClient/RemoteMediaHealth.hpp"

namespace vantely {
namespace {

TEST(RemoteMediaHealth, OnlyTheLastThreeCasesAreImpaired) {
    struct Row {
        RemoteMediaHealth health;
        bool impaired;
    };
    const Row rows[] = {
        {RemoteMediaHealth::unavailable, false},
        {RemoteMediaHealth::unknown, false},
        {RemoteMediaHealth::progressing, false},
        {RemoteMediaHealth::quiescent, false},
        {RemoteMediaHealth::receivingWithoutOutput, true},
        {RemoteMediaHealth::recovering, true},
        {RemoteMediaHealth::failed, true},
    };
    // Ties the table to the enum: adding a case to RemoteMediaHealth stops the build here until a
    // row says whether it is impaired.
    static_assert(std::size(rows) == caseCount<RemoteMediaHealth>());
    for (const auto& row : rows) {
        SCOPED_TRACE(caseName(row.health));
        EXPECT_EQ(isImpaired(row.health), row.impaired);
    }
}

TEST(RemoteMediaDiagnostics, ReadsBackEachValueFromItsOwnField) {
    // Distinct values in the initializer's order, so a value stored in the
    // wrong field reads back wrong.
    const RemoteMediaDiagnostics diagnostics(101, 102, 103, 2, 1.5, 2.5, 11, 0xFFFFFFF0u, true, false, -3, 7,
                                             std::nullopt);
    EXPECT_EQ(diagnostics.samples(), 101u);
    EXPECT_EQ(diagnostics.outputProgressSamples(), 102u);
    EXPECT_EQ(diagnostics.transportProgressSamples(), 103u);
    // This count comes twelfth in the constructor, after the repair attempts, and not beside the
    // other three sample counts.
    EXPECT_EQ(diagnostics.controlProgressSamples(), 7u);
    EXPECT_EQ(diagnostics.counterResets(), 2u);
    EXPECT_EQ(diagnostics.secondsSinceOutputProgress(), 1.5);
    EXPECT_EQ(diagnostics.secondsSinceVideoArrival(), 2.5);
    EXPECT_EQ(diagnostics.secondsSinceControlArrival(), std::nullopt);
    EXPECT_EQ(diagnostics.queuedFrameCount(), 11u);
    EXPECT_EQ(diagnostics.outputRTPTimestamp(), 0xFFFFFFF0u);
    EXPECT_TRUE(diagnostics.layerBindingMatches());
    EXPECT_FALSE(diagnostics.imageQueueProtected());
    // A negative count shows that the value is kept signed and as given, not clamped.
    EXPECT_EQ(diagnostics.bindingRepairAttempts(), -3);

    // The reverse of the first object: both flags are flipped and the optional that was empty is
    // now the one set, so an accessor with a fixed answer fails on one of the two.
    const RemoteMediaDiagnostics controlArrived(0, 0, 0, 0, std::nullopt, std::nullopt, 0, 0, false, true, 0, 0, 0.25);
    EXPECT_EQ(controlArrived.secondsSinceOutputProgress(), std::nullopt);
    EXPECT_EQ(controlArrived.secondsSinceVideoArrival(), std::nullopt);
    EXPECT_EQ(controlArrived.secondsSinceControlArrival(), 0.25);
    EXPECT_TRUE(controlArrived.imageQueueProtected());
}

}  // namespace
}  // namespace vantely
