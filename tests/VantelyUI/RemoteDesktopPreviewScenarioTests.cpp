/*
 * Pins down the table of preview scenarios: their order, their names, and the session choices and
 * context they offer. The first test converts between index, enumerator and name in both
 * directions. The second feeds scenarios and modes to the two preview functions and compares the
 * results with expected rows, where an absent value means that nothing is offered.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantelyUI/RemoteDesktopPreviewScenario.hpp"

namespace vantely {
namespace {

using Scenario = RemoteDesktopPreviewScenario;
using ChoiceKind = RemoteSessionChoiceKind;

// The list fixes both spelling and position, so adding, renaming or moving a scenario means
// changing it here as well.
TEST(RemoteDesktopPreviewScenario, HasTwentySevenNamedCasesInOrder) {
    const std::vector<std::string_view> names = {
        "desktop",           "sleepingHost",         "pausedHost",
        "unavailableControl", "delayedDesktop",      "authenticationRejected",
        "sessionSelection",  "sessionSelectionAlternatives", "occupiedDesktop",
        "preparingVirtualDisplays", "waitingForFirstFrame", "displaysAsleep",
        "displaysAsleepFailure", "networkFailure",   "protocolFailure",
        "mediaFailure",      "viewOnly",             "cursorChanges",
        "hiddenCursor",      "compositedCursor",     "unavailableMapping",
        "unsupportedFeatures", "verticalScrollingOnly", "mediaHealthChanges",
        "multipleDisplays",  "displayTransition",    "competingSession"};
    // A fatal check, because the loop below uses the list's indexes as enumerator values and would
    // otherwise cast numbers that do not match a case.
    ASSERT_EQ(caseCount<Scenario>(), names.size());
    for (std::size_t index = 0; index < names.size(); ++index) {
        // The cast relies on enumerators numbered from zero without gaps: index 0 must be
        // "desktop" and index 26 "competingSession".
        EXPECT_EQ(caseName(static_cast<Scenario>(index)), names[index]);
        EXPECT_EQ(caseNamed<Scenario>(names[index]), static_cast<Scenario>(index));
    }
}

TEST(RemoteDesktopPreviewScenario, OffersSessionChoicesOnlyInTheSelectionScenarios) {
    struct Row {
        std::string name;
        Scenario scenario;
        RemoteDesktopMode mode;
        std::optional<std::vector<RemoteSessionChoice>> choices;
        std::optional<RemoteSessionSelectionContext> context;
    };
    // Two rows share this list although their modes differ: the alternatives scenario in standard
    // mode and the occupied desktop in high performance.
    const std::vector<RemoteSessionChoice> alternatives = {{1, ChoiceKind::createAuthenticatedVirtualDesktop},
                                                           {2, ChoiceKind::shareCurrentDesktop}};
    // In the plain selection scenario the mode decides the first choice: standard offers sharing
    // the current desktop, high performance a virtual one. Replacing the existing session comes
    // second in both. Choice numbers start at 1 and follow the list order.
    const std::vector<Row> rows = {
        {"selection, standard", Scenario::sessionSelection, RemoteDesktopMode::standard,
         std::vector<RemoteSessionChoice>{{1, ChoiceKind::shareCurrentDesktop}, {2, ChoiceKind::replaceExistingSession}},
         std::nullopt},
        {"selection, high performance", Scenario::sessionSelection, RemoteDesktopMode::highPerformance,
         std::vector<RemoteSessionChoice>{{1, ChoiceKind::createAuthenticatedVirtualDesktop},
                                          {2, ChoiceKind::replaceExistingSession}},
         std::nullopt},
        {"alternatives", Scenario::sessionSelectionAlternatives, RemoteDesktopMode::standard, alternatives,
         std::nullopt},
        {"occupied desktop", Scenario::occupiedDesktop, RemoteDesktopMode::highPerformance, alternatives,
         RemoteSessionSelectionContext{"alex", "sam", true, false}},
        {"plain desktop", Scenario::desktop, RemoteDesktopMode::standard, std::nullopt, std::nullopt},
        {"competing session", Scenario::competingSession, RemoteDesktopMode::highPerformance, std::nullopt,
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(previewSessionChoices(row.scenario, row.mode), row.choices);
        // The context depends on the scenario alone, and among these rows just the occupied
        // desktop has one.
        EXPECT_EQ(previewSessionSelectionContext(row.scenario), row.context);
    }
}

}  // namespace
}  // namespace vantely
