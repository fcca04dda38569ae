/*
 * Checks two clipboard value types through tables of cases. The first test pushes texts at and
 * just past the byte limit through the factory and compares both the failure and the text that
 * survives. The second starts from one fixed state, alters a single field per row and expects the
 * result to differ from a fresh copy. Each row is labelled in the trace, so a failed expectation
 * names its case.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "VantelyClient/RemoteClipboardActionError.hpp"
#include "VantelyClient/RemoteClipboardState.hpp"
#include "VantelyClient/RemoteClipboardText.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

// The count is in repetitions, not bytes: 8192 copies of a four-byte character give 32768 bytes.
std::string repeatedClipboardText(std::size_t count, const std::string& character) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += character;
    return text;
}

TEST(RemoteClipboardText, BoundsTheTextByUTF8Bytes) {
    struct Row {
        const char* label;
        std::string text;
        /// Nothing when the text is taken unchanged.
        std::optional<RemoteClipboardActionError> failure;
    };
    // The row sizes below are literals, so a changed limit stops the build here until they are
    // updated.
    static_assert(RemoteClipboardText::maximumUTF8Bytes == 32768);
    // The four-byte rows tell bytes from characters: 8193 characters would pass a character count
    // but make 32772 bytes. The last row passes length 5 because a plain C string would end at the
    // zero byte, after three.
    const Row rows[] = {
        {"empty", "", std::nullopt},
        {"32768 ASCII bytes", std::string(32768, 'a'), std::nullopt},
        {"32769 ASCII bytes", std::string(32769, 'a'), RemoteClipboardActionError::tooLarge},
        {"8192 four-byte characters (32768 bytes)", repeatedClipboardText(8192, "\U0001F600"), std::nullopt},
        {"8193 four-byte characters (32772 bytes)", repeatedClipboardText(8193, "\U0001F600"),
         RemoteClipboardActionError::tooLarge},
        {"line breaks and a zero byte kept", std::string("a\r\n\0b", 5), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::optional<std::string> kept;
        const auto failure = testing::failureCaseOf<RemoteClipboardActionError>(
            [&] { kept = RemoteClipboardText::create(row.text).text(); });
        EXPECT_EQ(failure, row.failure);
        if (!row.failure) {
            // An empty optional never equals a string, so even the "" row fails if nothing was
            // stored.
            EXPECT_EQ(kept, row.text);
        }
    }
}

RemoteClipboardState clipboardTestState() {
    return {true, false, 41, std::nullopt, {true, false, true, {"public.utf8-plain-text", "public.png"}, 1 << 20}};
}

TEST(RemoteClipboardState, EqualityComparesEveryField) {
    struct Row {
        const char* label;
        void (*change)(RemoteClipboardState&);
    };
    // Every change must move a field off its base value, such as revision from 41 to 42, or the
    // row would compare equal states.
    const Row rows[] = {
        {"canSend", [](RemoteClipboardState& s) { s.canSend = false; }},
        {"canReceive", [](RemoteClipboardState& s) { s.canReceive = true; }},
        {"revision", [](RemoteClipboardState& s) { s.revision = 42; }},
        {"receiveError absent versus busy",
         [](RemoteClipboardState& s) { s.receiveError = RemoteClipboardActionError::busy; }},
        {"content canSend", [](RemoteClipboardState& s) { s.content.canSend = false; }},
        {"content canRequest", [](RemoteClipboardState& s) { s.content.canRequest = true; }},
        {"content canInspect", [](RemoteClipboardState& s) { s.content.canInspect = false; }},
        {"content types in another order",
         [](RemoteClipboardState& s) {
             // Same two identifiers, swapped, so order counts towards equality.
             s.content.typeIdentifiers = {"public.png", "public.utf8-plain-text"};
         }},
        {"content maximumBytes", [](RemoteClipboardState& s) { s.content.maximumBytes = 1; }},
    };
    // Without this, an operator that never reports equality could satisfy every row below.
    EXPECT_EQ(clipboardTestState(), clipboardTestState());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto changed = clipboardTestState();
        row.change(changed);
        EXPECT_NE(changed, clipboardTestState());
    }
}

}  // namespace
}  // namespace vantely
