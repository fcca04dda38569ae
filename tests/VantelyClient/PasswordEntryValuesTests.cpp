/*
 * Checks how a password is turned into key presses, how the kind of field that should receive it
 * is worked out, and what a diagnostic record of the attempt keeps, compares and prints. The
 * password and target tests feed plain values straight into the functions and compare the results.
 * The diagnostic tests share one connection, keyboard state, session and wake, joined by
 * passwordDiagnosticFinished. A change to one of those shared values therefore also has to be made
 * in the field checks and in the expected printed text, and the edits that must differ from it
 * need another look.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VantelyClient/RemotePasswordEntry.hpp"
#include "VantelyClient/RemotePasswordEntryDiagnostic.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

// Appends whole strings because the std::string(count, char) constructor repeats a single byte,
// and "é" takes two bytes in UTF-8. A count of zero or less gives an empty string.
std::string repeatedPasswordText(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// One row drives two checks: the exact keys produced, and whether the password is supported at
// all.
struct PasswordKeysCase {
    const char* label;
    // Held as raw bytes, so a row can also contain text that is not valid UTF-8.
    std::string password;
    /// The scalars of the keys, or nothing when the password cannot be typed.
    std::optional<std::u32string> keys;
};

TEST(RemotePasswordEntry, TypesEachScalarAsOneKeyOrNothing) {
    const std::vector<PasswordKeysCase> cases{
        {"empty", "", std::nullopt},
        {"256 printable ASCII characters", std::string(256, '~'), std::u32string(256, U'~')},
        {"257 characters", std::string(257, '~'), std::nullopt},
        {"256 two-byte scalars", repeatedPasswordText("é", 256), std::u32string(256, U'é')},
        {"257 two-byte scalars", repeatedPasswordText("é", 257), std::nullopt},
        {"a space", " ", U" "},
        {"a tab", "pass\tword", std::nullopt},
        {"a newline", "pass\nword", std::nullopt},
        {"U+007F", "pass\x7Fword", std::nullopt},
        {"U+0080", "pass\u0080word", std::nullopt},
        {"U+00A0 and U+00FF", "\u00A0\u00FF", U"\u00A0\u00FF"},
        {"U+0100 and U+FFFD", "\u0100\uFFFD", U"\u0100\uFFFD"},
        {"a noncharacter U+FDD0", "a\uFDD0", std::nullopt},
        {"U+FFFE", "a\xEF\xBF\xBE", std::nullopt},
        {"beyond U+FFFF", "a\U0001F600", std::nullopt},
        {"e and a combining acute: two keys", "e\u0301", U"e\u0301"},
        {"a precomposed e acute: one key", "\u00E9", U"\u00E9"},
        {"malformed UTF-8", "ab\xC3", std::nullopt},
        {"an encoded surrogate", "a\xED\xA0\x80", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        std::optional<std::vector<RemoteKey>> expected;
        if (row.keys) {
            // Makes the list present before the loop fills it; pushing through an empty optional
            // would be undefined behaviour.
            expected.emplace();
            for (char32_t scalar : *row.keys) expected->push_back(RemoteKey::unicodeScalar(scalar));
        }
        // The optionals are compared whole, so a missing list and an empty list count as
        // different. A failure here does not show the keys, which leaves the traced label to
        // identify the row.
        EXPECT_TRUE(RemotePasswordEntry::keys(row.password) == expected);
        // The user name plays no part.
        EXPECT_EQ(RemotePasswordEntry::supports(RemoteCredentials{"", row.password}), row.keys.has_value());
    }
}

// Both inputs have three states, because a host may report true, report false or report nothing.
struct PasswordTargetDetectionCase {
    std::optional<bool> secureInput;
    std::optional<bool> isAtLoginWindow;
    RemotePasswordTarget expected;
};

TEST(RemotePasswordTarget, IsDetectedFromSecureInputThenTheLoginWindow) {
    // All nine combinations are listed. A reported secureInput settles the answer alone, so false
    // with a login window of true is still anyField. Only when it is absent does the login window
    // decide, and then only true gives secureField.
    const std::vector<PasswordTargetDetectionCase> cases{
        {true, std::nullopt, RemotePasswordTarget::secureField},
        {true, true, RemotePasswordTarget::secureField},
        {true, false, RemotePasswordTarget::secureField},
        {false, true, RemotePasswordTarget::anyField},
        {false, false, RemotePasswordTarget::anyField},
        {false, std::nullopt, RemotePasswordTarget::anyField},
        {std::nullopt, true, RemotePasswordTarget::secureField},
        {std::nullopt, false, RemotePasswordTarget::anyField},
        {std::nullopt, std::nullopt, RemotePasswordTarget::anyField},
    };
    for (const auto& row : cases) {
        // The source is absent and the count is 3 in every row, so a different result can only
        // come from the two inputs under test.
        RemoteHostKeyboardState keyboard{row.secureInput, std::nullopt, 3};
        RemoteHostSessionMetadata session;
        session.isAtLoginWindow = row.isAtLoginWindow;
        // Presence and value are streamed side by side as words: a reported false reads
        // "truefalse", an absent value "falsefalse".
        EXPECT_EQ(detectedRemotePasswordTarget(keyboard, session), row.expected)
            << "secureInput " << row.secureInput.has_value() << row.secureInput.value_or(false) << ", login window "
            << row.isAtLoginWindow.has_value() << row.isAtLoginWindow.value_or(false);
    }
}

TEST(RemotePasswordTarget, CandidatesAreTheSecureFieldOrAnyFieldThenWithReturn) {
    // The argument decides whether fields other than a secure one may be tried. The two lists
    // share no entry: allowing any field replaces secureField instead of adding to it.
    auto secureOnly = remotePasswordTargetCandidates(false);
    auto anyField = remotePasswordTargetCandidates(true);
    // Copying into a vector checks length and order together, whatever range type the function
    // returns.
    EXPECT_EQ(std::vector(secureOnly.begin(), secureOnly.end()),
              std::vector<RemotePasswordTarget>{RemotePasswordTarget::secureField});
    // The extra parentheses keep the comma inside the braces from being read as a separator
    // between macro arguments.
    EXPECT_EQ(
        std::vector(anyField.begin(), anyField.end()),
        (std::vector<RemotePasswordTarget>{RemotePasswordTarget::anyField, RemotePasswordTarget::anyFieldWithReturn}));
}

// Dereferenced without a check, so the text must parse. The expected prints further down repeat it
// and have to match.
const RemoteConnectionID passwordDiagnosticConnection{*UUID::parse("6F1C2A4E-0B7D-4E59-9A1D-3C8E5F2B7A90")};

// The word Hidden in the source name is what the printing test searches for to show that the
// source was left out.
RemoteHostKeyboardState passwordDiagnosticKeyboard() { return {true, "com.example.keylayout.Hidden", 9}; }

// The values go by position. Only the first two reach the diagnostic; the last three are the ones
// flipped later to show that they do not count.
RemoteHostSessionMetadata passwordDiagnosticSession() {
    return {RemoteHostScreenLockState::locked, true, true, false, true};
}

// Its count of 8 differs from the keyboard's 9, so a mix-up of the two would show in the printed
// text.
const RemotePasswordWake passwordDiagnosticWake{RemotePasswordWake::Nudge::pointer(), 8, 600ms,
                                                RemotePasswordTarget::secureField};

// Builds a new value on each call, so a test can edit its own without affecting another.
RemotePasswordEntryDiagnostic passwordDiagnosticFinished() {
    return {RemotePasswordEntryDiagnostic::Event::finished(RemotePasswordTarget::secureField,
                                                           RemotePasswordEntryResult::submitted),
            passwordDiagnosticConnection, passwordDiagnosticKeyboard(), passwordDiagnosticSession(),
            passwordDiagnosticWake};
}

TEST(RemotePasswordEntryDiagnostic, KeepsTheSevenFieldsAndDropsTheRest) {
    auto diagnostic = passwordDiagnosticFinished();
    EXPECT_EQ(diagnostic.connectionID, passwordDiagnosticConnection);
    EXPECT_TRUE(diagnostic.event == RemotePasswordEntryDiagnostic::Event::finished(
                                        RemotePasswordTarget::secureField, RemotePasswordEntryResult::submitted));
    // An optional equals a plain value only when it holds that value, so an absent field fails
    // here as well.
    EXPECT_EQ(diagnostic.secureInput, true);
    EXPECT_EQ(diagnostic.keyboardReports, 9u);
    EXPECT_EQ(diagnostic.isAtLoginWindow, true);
    EXPECT_EQ(diagnostic.screenLock, RemoteHostScreenLockState::locked);
    EXPECT_TRUE(diagnostic.wake == passwordDiagnosticWake);

    // What it drops makes no difference.
    RemoteHostSessionMetadata otherSession{RemoteHostScreenLockState::locked, true, false, true, false};
    // Only the source name differs here. The true and the 9 are kept fields and must repeat the
    // shared values, or the comparison below would fail for the wrong reason.
    RemoteHostKeyboardState otherSource{true, "com.example.keylayout.Other", 9};
    EXPECT_TRUE(passwordDiagnosticFinished() == RemotePasswordEntryDiagnostic(diagnostic.event,
                                                                              passwordDiagnosticConnection, otherSource,
                                                                              otherSession, passwordDiagnosticWake));
}

TEST(RemotePasswordEntryDiagnostic, DiffersInEachKeptField) {
    using Diagnostic = RemotePasswordEntryDiagnostic;
    using Event = Diagnostic::Event;
    const auto base = passwordDiagnosticFinished();
    std::vector<std::pair<const char*, Diagnostic>> changed;
    // Each edit works on a fresh copy of the base, so every entry in the list differs from it by
    // that one edit and edits never add up.
    auto change = [&](const char* label, auto edit) {
        auto diagnostic = base;
        edit(diagnostic);
        changed.emplace_back(label, diagnostic);
    };
    change("connection", [](Diagnostic& d) { d.connectionID = RemoteConnectionID{}; });
    // The target stays secureField, so only the kind of event can make the difference.
    change("event case", [](Diagnostic& d) { d.event = Event::asked(RemotePasswordTarget::secureField); });
    // Kind and target both stay the same here, leaving the result alone to tell the two apart.
    change("event result", [](Diagnostic& d) {
        d.event = Event::finished(RemotePasswordTarget::secureField, RemotePasswordEntryResult::interrupted);
    });
    change("refusal", [](Diagnostic& d) { d.event = Event::refused(Diagnostic::Refusal::unencryptedInput); });
    change("secure input absent", [](Diagnostic& d) { d.secureInput = std::nullopt; });
    change("keyboard reports", [](Diagnostic& d) { d.keyboardReports = 10; });
    change("login window", [](Diagnostic& d) { d.isAtLoginWindow = false; });
    change("screen lock", [](Diagnostic& d) { d.screenLock = RemoteHostScreenLockState::unlocked; });
    change("wake absent", [](Diagnostic& d) { d.wake = std::nullopt; });
    // Reaching through the optional works because the copy starts with a wake, even though the
    // edit before it removed one.
    change("wake skipped", [](Diagnostic& d) {
        d.wake->nudge = RemotePasswordWake::Nudge::skipped(RemotePasswordWake::Skip::refused);
    });
    change("wake target absent", [](Diagnostic& d) { d.wake->target = std::nullopt; });
    for (const auto& [label, diagnostic] : changed) EXPECT_FALSE(diagnostic == base) << label;
    // The opposite direction: two refusals built separately with the same reason must be equal,
    // which the unequal rows alone would not show.
    EXPECT_TRUE(Event::refused(Diagnostic::Refusal::inputUnavailable) ==
                Event::refused(Diagnostic::Refusal::inputUnavailable));
}

TEST(RemotePasswordEntryDiagnostic, PrintsItsSevenFieldsOnly) {
    std::ostringstream printed;
    printed << passwordDiagnosticFinished();
    EXPECT_EQ(printed.str(),
              "RemotePasswordEntryDiagnostic(connectionID: 6F1C2A4E-0B7D-4E59-9A1D-3C8E5F2B7A90, "
              "event: finished(secureField, submitted), secureInput: true, keyboardReports: 9, "
              "isAtLoginWindow: true, screenLock: locked, wake: RemotePasswordWake(nudge: pointer, "
              "keyboardReportsBefore: 8, waited: 600 ms, target: secureField))");
    // The test framework must print the same text as the stream operator, so failure messages
    // follow the same rule about what is left out.
    EXPECT_EQ(::testing::PrintToString(passwordDiagnosticFinished()), printed.str());
    EXPECT_EQ(printed.str().find("Hidden"), std::string::npos);  // the input source is not kept

    std::ostringstream refused;
    // Default states show how missing data reads: unreported values print as absent and the screen
    // lock as unknown, while the report count is a plain 0.
    refused << RemotePasswordEntryDiagnostic(
        RemotePasswordEntryDiagnostic::Event::refused(RemotePasswordEntryDiagnostic::Refusal::credentialsUnavailable),
        passwordDiagnosticConnection, RemoteHostKeyboardState{}, RemoteHostSessionMetadata{}, std::nullopt);
    EXPECT_EQ(refused.str(),
              "RemotePasswordEntryDiagnostic(connectionID: 6F1C2A4E-0B7D-4E59-9A1D-3C8E5F2B7A90, "
              "event: refused(credentialsUnavailable), secureInput: absent, keyboardReports: 0, "
              "isAtLoginWindow: absent, screenLock: unknown, wake: absent)");
}

}  // namespace
}  // namespace vantely
