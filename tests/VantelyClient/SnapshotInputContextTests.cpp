/*
 * Checks when a desktop snapshot yields an input context and which values that context carries.
 * Each row starts from a fresh snapshot that passes, applies a single change through a function
 * pointer and asks for the context, so no row can influence the next. A final test shows that the
 * display's generation alone is enough to tell two contexts apart.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemoteDesktopSnapshot.hpp"

// Which snapshots give input a context: one snapshot that passes every check,
// and one row per change that must (or must not) take the context away.

namespace vantely {
namespace {

// The 7 is the display's identifier and comes back as the second value of the expected context,
// with the generation as the third. The size and position stay the same for every generation, so
// that two displays from here differ in nothing else.
RemoteDisplayDescriptor snapshotTestDisplay(std::uint64_t generation) {
    return *RemoteDisplayDescriptor::create(7, generation, {1920, 1080}, {0, 0, {1920, 1080}}, true);
}

// Parses the same text on each call, so the expected context can be built apart from the snapshot
// and still compare equal.
RemoteConnectionID snapshotTestConnection() {
    return {*UUID::parse("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8")};
}

/// Connected, displaying, under control, nothing wrong: every check passes.
RemoteDesktopSnapshot snapshotTakingInput() {
    // The values are matched by position, so they must follow the order of the snapshot's members.
    // When a member is added or moved, this list and the one in the snapshot value tests both need
    // the same change.
    return {
        RemoteConnectionPath{RemoteConnectionPath::Kind::relay, std::nullopt},
        false,
        snapshotTestConnection(),
        std::nullopt,
        RemoteConnectionPhase::connected,
        std::nullopt,
        std::nullopt,
        RemoteDesktopMode::standard,
        RemotePresentationState::displaying,
        snapshotTestDisplay(3),
        RemoteControlAvailability::available,
        std::nullopt,
        RemoteDesktopCapabilities{},
        RemoteCursorState{},
        RemoteMediaHealth::progressing,
        std::nullopt,
        RemoteDisplayManagement{},
        RemoteAudioState::disabled,
        RemoteFileTransferCapabilities(true, true, true, 1 << 20, true, 64, true, true, true),
        RemoteClipboardState{},
        RemoteHostConnectionState{true, false, false, false},
        RemoteHostSessionMetadata{},
        std::string("Ada"),
        RemoteHostKeyboardState{},
    };
}

using SnapshotChange = void (*)(RemoteDesktopSnapshot&);

// The change is a plain function pointer, so the lambdas in the table can't capture anything and
// may only use their argument and names at namespace scope.
struct InputContextRow {
    const char* label;
    SnapshotChange change;
    bool givesContext;
};

// Stands at namespace scope so that the row for a failure can reach it without a capture.
const RemoteConnectionFailure snapshotTestFailure(RemoteConnectionFailureKind::networkUnavailable,
                                                  RemoteRecoverySuggestion::retry, std::nullopt, std::nullopt);

// The number in a label names the check that the row breaks, and a check may have more than one
// row. The rows without a number must keep the context, even where the change sounds related:
// hostState.allowsControl set to false leaves it in place, while control set to viewOnly takes it
// away.
const std::vector<InputContextRow> inputContextRows = {
    {"every check passes", [](RemoteDesktopSnapshot&) {}, true},
    {"1 connecting", [](RemoteDesktopSnapshot& s) { s.phase = RemoteConnectionPhase::connecting; }, false},
    {"1 disconnecting", [](RemoteDesktopSnapshot& s) { s.phase = RemoteConnectionPhase::disconnecting; }, false},
    {"2 waiting for the first frame",
     [](RemoteDesktopSnapshot& s) { s.presentation = RemotePresentationState::waitingForFirstFrame; }, false},
    {"2 no picture", [](RemoteDesktopSnapshot& s) { s.presentation = RemotePresentationState::unavailable; }, false},
    {"3 view only", [](RemoteDesktopSnapshot& s) { s.control = RemoteControlAvailability::viewOnly; }, false},
    {"3 control not ready", [](RemoteDesktopSnapshot& s) { s.control = RemoteControlAvailability::notReady; }, false},
    {"4 a failure", [](RemoteDesktopSnapshot& s) { s.failure = snapshotTestFailure; }, false},
    {"5 a display change under way", [](RemoteDesktopSnapshot& s) { s.displays.isChanging = true; }, false},
    {"6 host paused", [](RemoteDesktopSnapshot& s) { s.hostState.isPaused = true; }, false},
    {"7 host displays sleeping", [](RemoteDesktopSnapshot& s) { s.hostState.displaysSleeping = true; }, false},
    {"8 no connection", [](RemoteDesktopSnapshot& s) { s.connectionID.reset(); }, false},
    {"9 no display", [](RemoteDesktopSnapshot& s) { s.display.reset(); }, false},
    {"host busy", [](RemoteDesktopSnapshot& s) { s.hostState.isBusy = true; }, true},
    {"host refuses control", [](RemoteDesktopSnapshot& s) { s.hostState.allowsControl = false; }, true},
    {"host says nothing on control", [](RemoteDesktopSnapshot& s) { s.hostState.allowsControl.reset(); }, true},
    {"pointer unsupported",
     [](RemoteDesktopSnapshot& s) { s.capabilities.pointer = RemoteFeatureAvailability::unsupported; }, true},
    {"cursor hidden", [](RemoteDesktopSnapshot& s) { s.cursor.visibility = RemoteCursorVisibility::hidden; }, true},
    {"close requested", [](RemoteDesktopSnapshot& s) { s.closeRequested = true; }, true},
    {"media failed", [](RemoteDesktopSnapshot& s) { s.mediaHealth = RemoteMediaHealth::failed; }, true},
};

TEST(SnapshotInputContext, FollowsTheNineChecksOnly) {
    // 7 and 3 are the identifier and generation given to the display in snapshotTakingInput. Rows
    // that keep the context must produce exactly this value, so a change may not alter its
    // contents either.
    const RemoteInputContext expected{snapshotTestConnection(), 7, 3};
    for (const auto& row : inputContextRows) {
        SCOPED_TRACE(row.label);
        // Built anew for each row, because the change modifies the snapshot in place.
        auto snapshot = snapshotTakingInput();
        row.change(snapshot);
        auto context = snapshot.inputContext();
        if (row.givesContext)
            EXPECT_EQ(context, expected);
        else
            EXPECT_EQ(context, std::nullopt);
    }
}

TEST(SnapshotInputContext, DisplaysDifferingOnlyInGenerationGiveUnequalContexts) {
    auto first = snapshotTakingInput();
    auto second = snapshotTakingInput();
    // The only difference between the two snapshots is the generation, 4 instead of the 3 that
    // snapshotTakingInput sets.
    second.display = snapshotTestDisplay(4);
    auto firstContext = first.inputContext();
    auto secondContext = second.inputContext();
    // Both contexts are dereferenced below, so the test has to stop here if either is empty.
    ASSERT_TRUE(firstContext && secondContext);
    EXPECT_EQ(firstContext->displayGeneration, 3u);
    EXPECT_EQ(secondContext->displayGeneration, 4u);
    EXPECT_NE(*firstContext, *secondContext);
    // The generation must count in the comparison of whole snapshots as well as in that of their
    // contexts.
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace vantely
