// Every value that carries user data prints as its type name alone, through
// a stream and through GoogleTest's printer, so neither a log line nor a
// failing assertion can show a password, a key, clipboard text or a picture.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "VantelyClient/RemoteChallengeResponse.hpp"
#include "VantelyClient/RemoteClipboardText.hpp"
#include "VantelyClient/RemoteCredentials.hpp"
#include "VantelyClient/RemoteCursorImage.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"
#include "VantelyClient/RemoteInputSequenceAction.hpp"
#include "VantelyClient/RemoteKey.hpp"
#include "VantelyClient/RemoteKeyIdentity.hpp"
#include "VantelyClient/RemoteKeypadKey.hpp"
#include "VantelyClient/RemotePhysicalKey.hpp"

namespace vantely {
namespace {

// The text from the two printing routes, kept apart so that a failure tells which of them showed
// too much.
struct RedactedPrintings {
    std::string streamed;
    std::string printed;
};

// Prints one value both ways. GoogleTest picks its own way to print a type, and a PrintTo overload
// takes precedence over operator<<, so a redacted stream alone does not prove that assertion
// messages are redacted too.
template <class T>
RedactedPrintings printingsOf(const T& value) {
    std::ostringstream stream;
    stream << value;
    return {stream.str(), ::testing::PrintToString(value)};
}

/// A 3x2 cursor picture whose bytes read as text, so a leak would show.
RemoteCursorImage secretCursorImage() {
    Bytes pixels;
    // Three runs of eight characters make 24 bytes, four for each of the 3 x 2 pixels.
    for (int i = 0; i < 3; ++i) pixels.insert(pixels.end(), {'S', 'E', 'C', 'R', 'E', 'T', 'P', 'X'});
    // The result of create is dereferenced without a check, so size and byte count must keep
    // describing a picture it accepts.
    return *RemoteCursorImage::create(3, 2, 2, 1, pixels);
}

TEST(Redaction, EveryValueWithUserDataPrintsOnlyItsTypeName) {
    // std::function hides the type of the value printed, which lets rows for unrelated types share
    // one table. The value is built only when the row runs.
    struct Row {
        const char* label;
        std::function<RedactedPrintings()> print;
        std::string expected;
        // Pieces of the value that must appear in neither printing. None of them may be part of
        // the expected text, or the row would fail on correct output.
        std::vector<std::string> secrets;
    };
    // Values chosen so that a printed field would show: 'q' is 113 (0x71),
    // U+20AC is 8364 (0x20ac), the usage 4321 and the keysym 0xbeef.
    const RemotePhysicalKey physical{4321, 55, 41, 0xBEEF};
    // Numbers are listed in the forms a printer might choose: 0xBEEF also as 48879, and 'q' also
    // as 113 and 71. The key sequence row leaves out "q" because the type name itself contains
    // that letter in "Sequence". "ancel" matches the word with either a small or a capital first
    // letter. Lambdas that capture by reference use physical, which outlives the table.
    const Row rows[] = {
        {"credentials",
         [] {
             return printingsOf(RemoteCredentials{"ada", "hunter2"});
         },
         "RemoteCredentials(redacted)",
         {"ada", "hunter2"}},
        {"credentials response",
         [] {
             return printingsOf(RemoteChallengeResponse::credentials({"grace", "s3cr3t!"}));
         },
         "RemoteChallengeResponse(redacted)",
         {"grace", "s3cr3t!"}},
        {"session choice response",
         [] { return printingsOf(RemoteChallengeResponse::sessionChoice(4242)); },
         "RemoteChallengeResponse(redacted)",
         {"4242"}},
        {"cancel response",
         [] { return printingsOf(RemoteChallengeResponse::cancel()); },
         "RemoteChallengeResponse(redacted)",
         {"ancel"}},
        {"clipboard text",
         [] { return printingsOf(RemoteClipboardText::create("launch code 0000")); },
         "RemoteClipboardText(redacted)",
         {"launch", "0000"}},
        {"ASCII key",
         [] { return printingsOf(RemoteKey::ascii('q')); },
         "RemoteKey(redacted)",
         {"q", "113", "71"}},
        {"scalar key",
         [] { return printingsOf(RemoteKey::unicodeScalar(0x20AC)); },
         "RemoteKey(redacted)",
         {"8364", "20ac", "20AC", "\u20AC"}},
        {"physical key in a key",
         [&] { return printingsOf(RemoteKey::physical(physical)); },
         "RemoteKey(redacted)",
         {"4321", "beef", "BEEF", "48879"}},
        {"keypad digit in a key",
         [] { return printingsOf(RemoteKey::keypad(RemoteKeypadKey::digit(7))); },
         "RemoteKey(redacted)",
         {"7", "digit"}},
        {"physical key",
         [&] { return printingsOf(physical); },
         "RemotePhysicalKey(redacted)",
         {"4321", "beef", "BEEF", "48879", "55"}},
        {"keypad key",
         [] { return printingsOf(RemoteKeypadKey::digit(7)); },
         "RemoteKeypadKey(redacted)",
         {"7", "digit"}},
        {"symbol identity",
         [] { return printingsOf(RemoteKeyIdentity::symbol(0x71)); },
         "RemoteKeyIdentity(redacted)",
         {"113", "71", "q"}},
        {"physical identity",
         [&] { return printingsOf(RemoteKeyIdentity::physical(physical)); },
         "RemoteKeyIdentity(redacted)",
         {"4321", "beef", "48879"}},
        {"key event",
         [] { return printingsOf(RemoteInputEvent::key(RemoteKey::ascii('q'), true)); },
         "RemoteInputEvent(redacted)",
         {"q", "113", "true"}},
        {"move event",
         [] {
             // Pointer coordinates count as user data too, so neither number may be printed.
             return printingsOf(RemoteInputEvent::move({12345, 6789}));
         },
         "RemoteInputEvent(redacted)",
         {"12345", "6789"}},
        {"key sequence action",
         [] { return printingsOf(RemoteInputSequenceAction::key(RemoteKey::ascii('q'))); },
         "RemoteInputSequenceAction(redacted)",
         {"113", "71"}},
        {"click sequence action",
         [] {
             // A click carries a button as well as a position, so the button's name is searched
             // for along with both coordinates.
             return printingsOf(RemoteInputSequenceAction::click(RemotePointerButton::secondary, {12345, 6789}));
         },
         "RemoteInputSequenceAction(redacted)",
         {"12345", "6789", "secondary"}},
        {"move sequence action",
         [] {
             return printingsOf(RemoteInputSequenceAction::move({12345, 6789}));
         },
         "RemoteInputSequenceAction(redacted)",
         {"12345", "6789"}},
        {"cursor image",
         [] { return printingsOf(secretCursorImage()); },
         "RemoteCursorImage(redacted)",
         {"SECRET", "3", "2"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto printings = row.print();
        // The whole text must match, so even an extra that is not listed as a secret, such as a
        // length or a trailing space, fails the row.
        EXPECT_EQ(printings.streamed, row.expected);
        EXPECT_EQ(printings.printed, row.expected);
        // Equality above already excludes these pieces; searching for them separately makes a
        // failure name the exact piece that leaked.
        for (const auto& secret : row.secrets) {
            EXPECT_EQ(printings.streamed.find(secret), std::string::npos) << secret;
            EXPECT_EQ(printings.printed.find(secret), std::string::npos) << secret;
        }
    }
}

// GoogleTest prints a filled optional as its value in parentheses, using the value's own printer.
// The outer pair in "(RemoteKey(redacted))" therefore comes from the optional and the inner pair
// from the key, and redaction must survive that nesting.
TEST(Redaction, AnOptionalPrintsItsValueRedacted) {
    EXPECT_EQ(::testing::PrintToString(std::optional<RemoteKey>(RemoteKey::ascii('q'))), "(RemoteKey(redacted))");
    // The same holds for a picture, where falling back to printing the contents would show its
    // bytes.
    EXPECT_EQ(::testing::PrintToString(std::optional<RemoteCursorImage>(secretCursorImage())),
              "(RemoteCursorImage(redacted))");
}

}  // namespace
}  // namespace vantely
