/*
 * Checks the small values that describe the remote host: its connection, its keyboard, its session
 * and the pointer buttons. A thread through them is that an unreported value stays distinct from a
 * reported one, even from false. The keyboard state also carries a revision that advances with
 * each report, and the button tests fix the raw numbers and their order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "VantelyClient/RemoteHostConnectionState.hpp"
#include "VantelyClient/RemoteHostKeyboardState.hpp"
#include "VantelyClient/RemoteHostSessionMetadata.hpp"
#include "VantelyClient/RemotePointerButton.hpp"

namespace vantely {
namespace {

TEST(RemoteHostConnectionState, IsInterruptedWhenPausedOrAsleep) {
    struct Row {
        const char* label;
        RemoteHostConnectionState state;
        bool interrupted;
    };
    // Being paused or having the displays asleep is enough by itself, while being busy is not. The
    // last row leaves the first value absent, which does not count as an interruption either.
    const Row rows[] = {
        {"paused, displays awake", {true, true, false, false}, true},
        {"displays asleep", {true, false, true, false}, true},
        {"only busy", {true, false, false, true}, false},
        {"nothing", {std::nullopt, false, false, false}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.state.isInterrupted(), row.interrupted);
    }
}

TEST(RemoteHostKeyboardState, ANewReportTakesTheValuesAndTheNextRevision) {
    const RemoteHostKeyboardState previous{false, "com.example.keylayout.US", 41};
    // The absent first value replaces the earlier false instead of keeping it: of the previous
    // state only the revision is carried on, from 41 to 42.
    const auto next = RemoteHostKeyboardState::reported(previous, std::nullopt, "com.example.keylayout.German");
    EXPECT_EQ(next, (RemoteHostKeyboardState{std::nullopt, "com.example.keylayout.German", 42}));

    const RemoteHostKeyboardState last{true, std::nullopt, std::numeric_limits<std::uint64_t>::max()};
    // The revision wraps to 0 after the largest 64-bit value, so a later report does not always
    // have the larger number.
    EXPECT_EQ(RemoteHostKeyboardState::reported(last, true, std::nullopt).revision, 0u);
}

TEST(RemoteHostKeyboardState, AnAbsentValueEqualsOnlyAnAbsentOne) {
    const RemoteHostKeyboardState unknown{std::nullopt, std::nullopt, 1};
    // False is a reported answer, so it must not compare equal to having no answer.
    EXPECT_NE(unknown, (RemoteHostKeyboardState{false, std::nullopt, 1}));
    EXPECT_NE(unknown, (RemoteHostKeyboardState{std::nullopt, "", 1}));
    EXPECT_EQ(unknown, (RemoteHostKeyboardState{std::nullopt, std::nullopt, 1}));
}

TEST(RemoteHostSessionMetadata, AnAbsentValueEqualsOnlyAnAbsentOne) {
    const RemoteHostSessionMetadata unsaid{};
    EXPECT_EQ(unsaid.screenLock, RemoteHostScreenLockState::unknown);
    // Only the second value differs, false against absent, while the lock state matches the
    // default.
    EXPECT_NE(unsaid, (RemoteHostSessionMetadata{RemoteHostScreenLockState::unknown, false, std::nullopt,
                                                 std::nullopt, std::nullopt}));
    EXPECT_NE(unsaid, (RemoteHostSessionMetadata{RemoteHostScreenLockState::locked, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt}));
}

TEST(RemotePointerButton, RawValuesAreSingleBits) {
    struct Row {
        std::uint8_t raw;
        std::optional<RemotePointerButton> button;
    };
    // Buttons are combined as bits in a mask, so a raw value names a button only if it is exactly
    // one known bit. The value 3 would be primary and middle together, and 8 is a single bit that
    // belongs to no button.
    const Row rows[] = {
        {0, std::nullopt}, {1, RemotePointerButton::primary},   {2, RemotePointerButton::middle},
        {3, std::nullopt}, {4, RemotePointerButton::secondary}, {5, std::nullopt},
        {7, std::nullopt}, {8, std::nullopt},                   {255, std::nullopt},
    };
    for (const auto& row : rows) {
        // Without the cast the 8-bit value would be printed as a character.
        SCOPED_TRACE(static_cast<int>(row.raw));
        EXPECT_EQ(remotePointerButton(row.raw), row.button);
    }
    const auto cases = allCases<RemotePointerButton>();
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(rawValue(cases[0]), 1);
    EXPECT_EQ(rawValue(cases[1]), 2);
    EXPECT_EQ(rawValue(cases[2]), 4);
}

}  // namespace
}  // namespace vantely
