/*
 * Checks how a key is turned into the number that stands for it, and what follows from that
 * number. A key built from a name, a digit, a function number or a character either has a keysym
 * or has none, and support and identity depend on the answer. Physical keys take another path:
 * they have no keysym here, yet are supported and identified by their own values. The later tests
 * cover making a key from typed text and deciding which keys may repeat while held down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "VantelyClient/RemoteKey.hpp"

namespace vantely {
namespace {

using Named = RemoteKey::Named;
using KeypadNamed = RemoteKeypadKey::Named;

// Wraps a named keypad key; digits go through RemoteKeypadKey::digit instead, since they carry a
// number that may be out of range.
RemoteKey keypadTestKey(KeypadNamed key) { return RemoteKey::keypad({key}); }

TEST(RemoteKeyKeysym, FollowsTheKeysymRules) {
    struct Row {
        const char* label;
        RemoteKey key;
        // Absent means that the key cannot be expressed as a keysym, which is a normal result and
        // not an error.
        std::optional<std::uint32_t> keysym;
    };
    // Function keys count up from 0xFFBE, so F12 is 0xFFBE plus 11, or 0xFFC9, and keypad digits
    // count up from 0xFFB0. Printable ASCII and U+00A0 to U+00FF stand for themselves. From U+0100
    // on, 0x1000000 is added, which turns U+20AC into 0x10020AC. Control characters, surrogates,
    // noncharacters and the emoji above U+FFFF get nothing. The rows sit on both sides of these
    // borders, such as 31 and 32 or 126 and 127. A physical key gets nothing either, although it
    // carries 0x61.
    const Row rows[] = {
        {"capsLock", RemoteKey::named(Named::capsLock), 0xFFE5},
        {"returnKey", RemoteKey::named(Named::returnKey), 0xFF0D},
        {"tab", RemoteKey::named(Named::tab), 0xFF09},
        {"backspace", RemoteKey::named(Named::backspace), 0xFF08},
        {"delete", RemoteKey::named(Named::deleteKey), 0xFFFF},
        {"escape", RemoteKey::named(Named::escape), 0xFF1B},
        {"left", RemoteKey::named(Named::left), 0xFF51},
        {"right", RemoteKey::named(Named::right), 0xFF53},
        {"up", RemoteKey::named(Named::up), 0xFF52},
        {"down", RemoteKey::named(Named::down), 0xFF54},
        {"home", RemoteKey::named(Named::home), 0xFF50},
        {"end", RemoteKey::named(Named::end), 0xFF57},
        {"pageUp", RemoteKey::named(Named::pageUp), 0xFF55},
        {"pageDown", RemoteKey::named(Named::pageDown), 0xFF56},
        {"shift", RemoteKey::named(Named::shift), 0xFFE1},
        {"control", RemoteKey::named(Named::control), 0xFFE3},
        {"option is Meta_L", RemoteKey::named(Named::option), 0xFFE7},
        {"command is Alt_L", RemoteKey::named(Named::command), 0xFFE9},
        {"keypad enter", keypadTestKey(KeypadNamed::enter), 0xFF8D},
        {"keypad clear", keypadTestKey(KeypadNamed::clear), 0xFF0B},
        {"keypad decimal", keypadTestKey(KeypadNamed::decimal), 0xFFAE},
        {"keypad add", keypadTestKey(KeypadNamed::add), 0xFFAB},
        {"keypad subtract", keypadTestKey(KeypadNamed::subtract), 0xFFAD},
        {"keypad multiply", keypadTestKey(KeypadNamed::multiply), 0xFFAA},
        {"keypad divide", keypadTestKey(KeypadNamed::divide), 0xFFAF},
        {"keypad equals", keypadTestKey(KeypadNamed::equals), 0xFFBD},
        {"keypad digit 0", RemoteKey::keypad(RemoteKeypadKey::digit(0)), 0xFFB0},
        {"keypad digit 7", RemoteKey::keypad(RemoteKeypadKey::digit(7)), 0xFFB7},
        {"keypad digit 9", RemoteKey::keypad(RemoteKeypadKey::digit(9)), 0xFFB9},
        {"keypad digit 10", RemoteKey::keypad(RemoteKeypadKey::digit(10)), std::nullopt},
        {"F1", RemoteKey::function(1), 0xFFBE},
        {"F12", RemoteKey::function(12), 0xFFC9},
        {"F20", RemoteKey::function(20), 0xFFD1},
        {"F0", RemoteKey::function(0), std::nullopt},
        {"F21", RemoteKey::function(21), std::nullopt},
        {"F-1", RemoteKey::function(-1), std::nullopt},
        {"ASCII space", RemoteKey::ascii(32), 0x20},
        {"ASCII tilde", RemoteKey::ascii(126), 0x7E},
        {"ASCII 31", RemoteKey::ascii(31), std::nullopt},
        {"ASCII 127", RemoteKey::ascii(127), std::nullopt},
        {"ASCII 200", RemoteKey::ascii(200), std::nullopt},
        {"scalar U+0041", RemoteKey::unicodeScalar(0x41), 0x41},
        {"scalar U+007F", RemoteKey::unicodeScalar(0x7F), std::nullopt},
        {"scalar U+009F", RemoteKey::unicodeScalar(0x9F), std::nullopt},
        {"scalar U+00A0", RemoteKey::unicodeScalar(0xA0), 0xA0},
        {"scalar U+00E9", RemoteKey::unicodeScalar(0xE9), 0xE9},
        {"scalar U+0100", RemoteKey::unicodeScalar(0x100), 0x1000100},
        {"scalar U+20AC", RemoteKey::unicodeScalar(0x20AC), 0x10020AC},
        {"scalar U+D7FF", RemoteKey::unicodeScalar(0xD7FF), 0x100D7FF},
        {"surrogate U+D800", RemoteKey::unicodeScalar(0xD800), std::nullopt},
        {"surrogate U+DFFF", RemoteKey::unicodeScalar(0xDFFF), std::nullopt},
        {"noncharacter U+FDD0", RemoteKey::unicodeScalar(0xFDD0), std::nullopt},
        {"noncharacter U+FDEF", RemoteKey::unicodeScalar(0xFDEF), std::nullopt},
        {"scalar U+FDF0", RemoteKey::unicodeScalar(0xFDF0), 0x100FDF0},
        {"scalar U+FFFD", RemoteKey::unicodeScalar(0xFFFD), 0x100FFFD},
        {"scalar U+FFFE", RemoteKey::unicodeScalar(0xFFFE), std::nullopt},
        {"scalar U+1F600", RemoteKey::unicodeScalar(0x1F600), std::nullopt},
        {"physical", RemoteKey::physical({4, 0, 40, 0x61}), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.key.keysym(), row.keysym);
    }
}

TEST(RemoteKeyKeysym, SupportAndIdentityFollowTheKeysymExceptForPhysicalKeys) {
    struct Row {
        const char* label;
        RemoteKey key;
        bool supported;
        std::optional<RemoteKeyIdentity> identity;
    };
    // Its last value is 0, so support for it cannot come from a keysym.
    const RemotePhysicalKey withoutUsableKeysym{4, 0, 40, 0};
    // For the other keys support and identity go together: where the keysym is missing, the key is
    // unsupported and has no identity to be held under. The euro shows that the identity uses the
    // converted number 0x10020AC and not the bare scalar.
    const Row rows[] = {
        {"letter", RemoteKey::ascii('a'), true, RemoteKeyIdentity::symbol(0x61)},
        {"euro", RemoteKey::unicodeScalar(0x20AC), true, RemoteKeyIdentity::symbol(0x10020AC)},
        {"ASCII 127", RemoteKey::ascii(127), false, std::nullopt},
        {"emoji", RemoteKey::unicodeScalar(0x1F600), false, std::nullopt},
        {"F21", RemoteKey::function(21), false, std::nullopt},
        {"physical key", RemoteKey::physical(withoutUsableKeysym), true,
         RemoteKeyIdentity::physical(withoutUsableKeysym)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.key.isSupported(), row.supported);
        EXPECT_EQ(row.key.identity(), row.identity);
    }
}

// The text is composed before its scalars are counted, so an e followed by a combining accent is
// one key, while two letters or a flag are not.
TEST(RemoteKeyFromCharacter, MakesOneKeyOfOneComposedScalar) {
    struct Row {
        const char* label;
        // A std::string rather than a C string, because one row needs a zero byte, which would
        // otherwise end the text and leave it empty.
        std::string text;
        std::optional<RemoteKey> key;
    };
    // Carriage return and line feed each mean the return key, but the pair of them is two scalars
    // and gives no key. Tab is the other control character that is taken; the unit separator,
    // delete and U+0085 are not. Malformed input yields nothing instead of a replacement
    // character: a lead byte without its continuation and the three bytes that would encode U+D800
    // are both refused. A genuine U+FFFD in well-formed text is still a key, so the two cases stay
    // apart.
    const Row rows[] = {
        {"e and a combining acute", "e\u0301", RemoteKey::unicodeScalar(0xE9)},
        {"precomposed e acute", "\u00E9", RemoteKey::unicodeScalar(0xE9)},
        {"letter", "a", RemoteKey::ascii('a')},
        {"space", " ", RemoteKey::ascii(' ')},
        {"no-break space", "\u00A0", RemoteKey::unicodeScalar(0xA0)},
        {"euro", "\u20AC", RemoteKey::unicodeScalar(0x20AC)},
        {"replacement character", "\uFFFD", RemoteKey::unicodeScalar(0xFFFD)},
        {"carriage return", "\r", RemoteKey::named(Named::returnKey)},
        {"line feed", "\n", RemoteKey::named(Named::returnKey)},
        {"tab", "\t", RemoteKey::named(Named::tab)},
        {"carriage return and line feed", "\r\n", std::nullopt},
        {"two letters", "ab", std::nullopt},
        {"emoji", "\U0001F600", std::nullopt},
        {"flag of two scalars", "\U0001F1E9\U0001F1EA", std::nullopt},
        {"empty", "", std::nullopt},
        {"unit separator", "\x1F", std::nullopt},
        {"delete control", "\x7F", std::nullopt},
        {"next line U+0085", "\u0085", std::nullopt},
        {"noncharacter U+FDD0", "\uFDD0", std::nullopt},
        {"noncharacter U+FFFE", "\uFFFE", std::nullopt},
        {"zero byte", std::string(1, '\0'), std::nullopt},
        {"truncated UTF-8", "\xC3", std::nullopt},
        {"encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"1025 bytes", std::string(1025, 'a'), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Failure is reported through the empty optional, so callers have to check it before they
        // build an event.
        EXPECT_EQ(RemoteKey::fromCharacter(row.text), row.key);
    }
}

TEST(RemoteKeyRepeat, ModifiersAndCapsLockDoNotRepeat) {
    struct Row {
        const char* label;
        RemoteKey key;
        bool repeatable;
    };
    // The rule covers both ways of naming a key. Named modifiers and Caps Lock are excluded, and
    // so are physical keys whose first value is 57, 225 or 231, while physical A repeats like the
    // letter. Repeating is not limited to keys that produce text, as left and F5 show.
    const Row rows[] = {
        {"returnKey", RemoteKey::named(Named::returnKey), true},
        {"left", RemoteKey::named(Named::left), true},
        {"letter", RemoteKey::ascii('a'), true},
        {"F5", RemoteKey::function(5), true},
        {"capsLock", RemoteKey::named(Named::capsLock), false},
        {"shift", RemoteKey::named(Named::shift), false},
        {"control", RemoteKey::named(Named::control), false},
        {"option", RemoteKey::named(Named::option), false},
        {"command", RemoteKey::named(Named::command), false},
        {"physical A", RemoteKey::physical({4, 0, 40, 0x61}), true},
        {"physical Caps Lock", RemoteKey::physical({57, 57, 40, 0xFFE5}), false},
        {"physical left Shift", RemoteKey::physical({225, 56, 40, 0xFFE1}), false},
        {"physical right Command", RemoteKey::physical({231, 54, 40, 0xFFEA}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // This speaks of the kind of key only. Whether the key is down at the moment is a separate
        // question, answered by the held state when a repeat is decided.
        EXPECT_EQ(row.key.isRepeatable(), row.repeatable);
    }
}

}  // namespace
}  // namespace vantely
