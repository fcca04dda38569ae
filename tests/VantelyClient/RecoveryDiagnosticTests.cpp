/*
 * Exercises the recovery diagnostic as a plain value: the lookup of stages and triggers by exact
 * text, the storage of constructor arguments, the changed copy made by advanced(), and equality.
 * Four fixed identifiers are shared, and recoveryDiagnostic builds the usual value from them,
 * pinning stage, trigger, connection and attempt number so that a row varies only what it is
 * about. Expected results that need another stage, trigger, connection or attempt number use the
 * full constructor instead. The tests change no shared state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "VantelyClient/RemoteRecoveryDiagnostic.hpp"

namespace vantely {
namespace {

using Recovery = RemoteRecoveryDiagnostic;

// Three different connection identifiers, so that mixing up the connection, its replacement and a
// later replacement shows as an inequality. The result of parse is dereferenced without a check,
// so the text must stay well-formed.
const RemoteConnectionID recoveryConnection{*UUID::parse("5D2C7E10-93AB-4F6E-8C21-0A1B2C3D4E5F")};
const RemoteConnectionID recoveryReplacement{*UUID::parse("9E8D7C6B-5A49-4837-A261-504F3E2D1C0B")};
const RemoteConnectionID recoveryLaterReplacement{*UUID::parse("01234567-89AB-4CDE-8F01-23456789ABCD")};
const UUID recoveryAttemptID = *UUID::parse("FEDCBA98-7654-4321-8FED-CBA987654321");

// One lookup: the text given and the stage it must name, or nullopt when no stage is spelled
// exactly so.
struct RecoveryStageTextRow {
    const char* text;
    std::optional<Recovery::Stage> stage;
};

TEST(RecoveryDiagnostic, ReadsStagesAndTriggersOnlyFromTheirExactNames) {
    // The misses differ from a real name by letter case or by a trailing space, or are empty, so a
    // lookup that folded case or trimmed its input would fail here.
    const RecoveryStageTextRow stages[] = {
        {"scheduled", Recovery::Stage::scheduled},
        {"Scheduled", std::nullopt},
        {"exhausted", Recovery::Stage::exhausted},
        {"teardownComplete", Recovery::Stage::teardownComplete},
        {"teardowncomplete", std::nullopt},
        {"scheduled ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : stages) EXPECT_EQ(caseNamed<Recovery::Stage>(row.text), row.stage) << row.text;
    // The table names only three stages, so the count is what fails when a stage is added or
    // removed.
    EXPECT_EQ(caseCount<Recovery::Stage>(), 13u);
    EXPECT_EQ(caseNamed<Recovery::Trigger>("deviceLock"), Recovery::Trigger::deviceLock);
    EXPECT_EQ(caseNamed<Recovery::Trigger>("DeviceLock"), std::nullopt);
    EXPECT_EQ(caseNamed<Recovery::Trigger>("transientFailure"), Recovery::Trigger::transientFailure);
    EXPECT_EQ(caseCount<Recovery::Trigger>(), 6u);
}

// The default delay of 1.5 has an exact binary form, so comparing it with == needs no tolerance.
Recovery recoveryDiagnostic(std::optional<UUID> attemptID, std::optional<RemoteConnectionID> replacementID,
                            double delaySeconds = 1.5) {
    return Recovery(Recovery::Stage::scheduled, Recovery::Trigger::controlUnavailable, recoveryConnection, attemptID,
                    replacementID, 3, delaySeconds);
}

TEST(RecoveryDiagnostic, StoresTheSevenValuesUnchanged) {
    // The negative delay must come back as -0.25; a constructor that raised delays to zero would
    // fail on the last check.
    const auto diagnostic = recoveryDiagnostic(recoveryAttemptID, recoveryReplacement, -0.25);
    EXPECT_EQ(diagnostic.stage(), Recovery::Stage::scheduled);
    EXPECT_EQ(diagnostic.trigger(), Recovery::Trigger::controlUnavailable);
    EXPECT_EQ(diagnostic.connectionID(), recoveryConnection);
    EXPECT_EQ(diagnostic.attemptID(), recoveryAttemptID);
    EXPECT_EQ(diagnostic.replacementID(), recoveryReplacement);
    EXPECT_EQ(diagnostic.attempt(), 3);
    EXPECT_EQ(diagnostic.delaySeconds(), -0.25);
}

// The replacement held before the call, the one passed to advanced(), and the one the result must
// hold.
struct RecoveryAdvanceRow {
    const char* label;
    std::optional<RemoteConnectionID> existing;
    std::optional<RemoteConnectionID> given;
    std::optional<RemoteConnectionID> kept;
};

TEST(RecoveryDiagnostic, AdvancesTheStageAndOnlyAGivenReplacement) {
    const RecoveryAdvanceRow rows[] = {
        {"none given keeps the existing one", recoveryReplacement, std::nullopt, recoveryReplacement},
        {"none given, none existing", std::nullopt, std::nullopt, std::nullopt},
        {"a given one replaces the existing one", recoveryReplacement, recoveryLaterReplacement,
         recoveryLaterReplacement},
        {"a given one where none existed", std::nullopt, recoveryReplacement, recoveryReplacement},
    };
    for (const auto& row : rows) {
        const auto original = recoveryDiagnostic(recoveryAttemptID, row.existing);
        const auto advanced = original.advanced(Recovery::Stage::connectionAdmitted, row.given);
        // Comparing whole values also proves that trigger, connection, attempt identifier, attempt
        // number 3 and delay 1.5 are carried over. In the third row recoveryReplacement goes in
        // and recoveryLaterReplacement must come out.
        EXPECT_EQ(advanced, Recovery(Recovery::Stage::connectionAdmitted, Recovery::Trigger::controlUnavailable,
                                     recoveryConnection, recoveryAttemptID, row.kept, 3, 1.5))
            << row.label;
        // advanced() returns a new value, so the source must still have its old stage and
        // replacement.
        EXPECT_EQ(original.stage(), Recovery::Stage::scheduled) << row.label;
        EXPECT_EQ(original.replacementID(), row.existing) << row.label;
    }
}

struct RecoveryEqualityRow {
    const char* label;
    Recovery left;
    Recovery right;
    bool equal;
};

TEST(RecoveryDiagnostic, EqualWhenEveryFieldIs) {
    // NaN compares unequal to itself, so two diagnostics built from identical arguments are
    // unequal when the delay is NaN.
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    const auto base = recoveryDiagnostic(recoveryAttemptID, recoveryReplacement);
    // Rows that compare an altered value with base differ from it in one field, so an equality
    // that skipped that field would wrongly call the pair equal. The stage row relies on
    // advanced() keeping the replacement when none is given. The 0.0 and -0.0 row shows that
    // delays are compared as numbers, not as bit patterns.
    const RecoveryEqualityRow rows[] = {
        {"same fields", base, recoveryDiagnostic(recoveryAttemptID, recoveryReplacement), true},
        {"attempt identifier absent on one side", base, recoveryDiagnostic(std::nullopt, recoveryReplacement), false},
        {"replacement absent on one side", base, recoveryDiagnostic(recoveryAttemptID, std::nullopt), false},
        {"other stage", base, base.advanced(Recovery::Stage::failed), false},
        {"other trigger", base,
         Recovery(Recovery::Stage::scheduled, Recovery::Trigger::deviceLock, recoveryConnection, recoveryAttemptID,
                  recoveryReplacement, 3, 1.5),
         false},
        {"other connection", base,
         Recovery(Recovery::Stage::scheduled, Recovery::Trigger::controlUnavailable, recoveryReplacement,
                  recoveryAttemptID, recoveryReplacement, 3, 1.5),
         false},
        {"other attempt number", base,
         Recovery(Recovery::Stage::scheduled, Recovery::Trigger::controlUnavailable, recoveryConnection,
                  recoveryAttemptID, recoveryReplacement, 4, 1.5),
         false},
        {"other delay", base, recoveryDiagnostic(recoveryAttemptID, recoveryReplacement, 1.25), false},
        {"delays 0 and -0 are equal numbers", recoveryDiagnostic(std::nullopt, std::nullopt, 0.0),
         recoveryDiagnostic(std::nullopt, std::nullopt, -0.0), true},
        {"a delay that is not a number equals nothing", recoveryDiagnostic(std::nullopt, std::nullopt, notANumber),
         recoveryDiagnostic(std::nullopt, std::nullopt, notANumber), false},
    };
    for (const auto& row : rows) {
        // Swapping the operands for != checks symmetry along with the rule that != is the opposite
        // of ==.
        EXPECT_EQ(row.left == row.right, row.equal) << row.label;
        EXPECT_EQ(row.right != row.left, !row.equal) << row.label;
    }
}

}  // namespace
}  // namespace vantely
