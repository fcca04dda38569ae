/*
 * Checks the lookup from a keyboard usage number to a physical key, which holds the usage, a key
 * code, a keyboard type and a keysym, and checks the rules for comparing keys. Sample rows fix
 * exact values, then a sweep over every 16-bit usage proves that the table has no extra or missing
 * entries. A further table ties the keysyms of keys that type no character to those of the
 * matching named keys. The last tests separate two kinds of equality: a physical key compares all
 * its fields, while a key identity ignores some of them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "VantelyClient/RemoteKey.hpp"
#include "VantelyClient/RemoteKeyIdentity.hpp"
#include "VantelyClient/RemotePhysicalKey.hpp"

namespace vantely {
namespace {

// The usage alone fixes the code and keyboard type. The text can change only the keysym, and only
// on a key that types a character.
TEST(RemotePhysicalKeyCreate, LooksTheUsageUpAndPrefersATypedCharacter) {
    struct Row {
        const char* label;
        std::uint16_t usage;
        std::string characters;
        // Nothing when the usage has no entry, whatever was typed: usage 0 with "a" still gives no
        // key.
        std::optional<RemotePhysicalKey> key;
    };
    // On usage 4 the text counts only if it comes down to one acceptable character. "A" gives
    // 0x41, and e with U+0301 composes to 0xE9, but "ab", malformed text and the emoji fall back
    // to the static 0x61. Return, Backspace and the keypad keep their own keysym, so keypad 1 with
    // "1" stays 0xFFB1 and can be told from the top-row digit, 0x31. Usages 49 and 50 share code
    // 42, and only the keyboard type, 40 against 41, separates them.
    const Row rows[] = {
        {"A with a", 4, "a", RemotePhysicalKey{4, 0, 40, 0x61}},
        {"A with capital A", 4, "A", RemotePhysicalKey{4, 0, 40, 0x41}},
        {"A with nothing typed", 4, "", RemotePhysicalKey{4, 0, 40, 0x61}},
        {"A with two characters", 4, "ab", RemotePhysicalKey{4, 0, 40, 0x61}},
        {"A with e acute composed", 4, "e\u0301", RemotePhysicalKey{4, 0, 40, 0xE9}},
        {"A with an emoji", 4, "\U0001F600", RemotePhysicalKey{4, 0, 40, 0x61}},
        {"A with malformed text", 4, "\xC3", RemotePhysicalKey{4, 0, 40, 0x61}},
        {"A with 1025 bytes", 4, std::string(1025, 'a'), RemotePhysicalKey{4, 0, 40, 0x61}},
        {"Z", 29, "", RemotePhysicalKey{29, 6, 40, 0x7A}},
        {"1", 30, "", RemotePhysicalKey{30, 18, 40, 0x31}},
        {"0 with a French layout's a grave", 39, "\u00E0", RemotePhysicalKey{39, 29, 40, 0xE0}},
        {"Return ignores its characters", 40, "\r", RemotePhysicalKey{40, 36, 40, 0xFF0D}},
        {"Backspace ignores its characters", 42, "a", RemotePhysicalKey{42, 51, 40, 0xFF08}},
        {"Space", 44, " ", RemotePhysicalKey{44, 49, 40, 0x20}},
        {"backslash", 49, "", RemotePhysicalKey{49, 42, 40, 0x5C}},
        {"non-US hash: backslash's code, ISO", 50, "", RemotePhysicalKey{50, 42, 41, 0x23}},
        {"slash", 56, "", RemotePhysicalKey{56, 44, 40, 0x2F}},
        {"Caps Lock", 57, "", RemotePhysicalKey{57, 57, 40, 0xFFE5}},
        {"F1", 58, "", RemotePhysicalKey{58, 122, 40, 0xFFBE}},
        {"F12", 69, "", RemotePhysicalKey{69, 111, 40, 0xFFC9}},
        {"Home", 74, "", RemotePhysicalKey{74, 115, 40, 0xFF50}},
        {"Delete Forward", 76, "", RemotePhysicalKey{76, 117, 40, 0xFFFF}},
        {"Up", 82, "", RemotePhysicalKey{82, 126, 40, 0xFF52}},
        {"keypad Clear", 83, "", RemotePhysicalKey{83, 71, 40, 0xFF0B}},
        {"keypad Enter", 88, "\r", RemotePhysicalKey{88, 76, 40, 0xFF8D}},
        {"keypad 1 ignores its digit", 89, "1", RemotePhysicalKey{89, 83, 40, 0xFFB1}},
        {"keypad 0", 98, "", RemotePhysicalKey{98, 82, 40, 0xFFB0}},
        {"keypad decimal point", 99, ".", RemotePhysicalKey{99, 65, 40, 0xFFAE}},
        {"non-US backslash, nothing typed", 100, "", RemotePhysicalKey{100, 10, 41, 0x3C}},
        {"non-US backslash with >", 100, ">", RemotePhysicalKey{100, 10, 41, 0x3E}},
        {"keypad equals", 103, "", RemotePhysicalKey{103, 81, 40, 0xFFBD}},
        {"F13", 104, "", RemotePhysicalKey{104, 105, 40, 0xFFCA}},
        {"F20", 111, "", RemotePhysicalKey{111, 90, 40, 0xFFD1}},
        {"left Control", 224, "", RemotePhysicalKey{224, 59, 40, 0xFFE3}},
        {"left Option", 226, "", RemotePhysicalKey{226, 58, 40, 0xFFE7}},
        {"right Command", 231, "", RemotePhysicalKey{231, 54, 40, 0xFFEA}},
        {"usage 0", 0, "a", std::nullopt},
        {"usage 3", 3, "", std::nullopt},
        {"usage 70", 70, "", std::nullopt},
        {"usage 73", 73, "", std::nullopt},
        {"usage 101", 101, "", std::nullopt},
        {"usage 102", 102, "", std::nullopt},
        {"usage 112", 112, "", std::nullopt},
        {"usage 223", 223, "", std::nullopt},
        {"usage 232", 232, "", std::nullopt},
        {"usage 65535", 65535, "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(RemotePhysicalKey::create(row.usage, row.characters), row.key);
    }
}

// States the expected table independently of the lookup, so an entry added to or removed from the
// table must be matched here.
bool physicalTestUsageHasEntry(std::uint16_t usage) {
    // The gaps matter as much as the ranges: 70 to 73, 101 and 102, and 112 to 223 have no entry.
    return (usage >= 4 && usage <= 69) || (usage >= 74 && usage <= 100) || (usage >= 103 && usage <= 111) ||
           (usage >= 224 && usage <= 231);
}

TEST(RemotePhysicalKeyTable, HasExactlyTheListedUsagesEachWithAStaticKeysym) {
    // The counter is wider than the usage on purpose: a 16-bit counter would wrap from 65535 to 0
    // and the loop would never end.
    for (std::uint32_t usage = 0; usage <= 0xFFFF; ++usage) {
        const auto hidUsage = static_cast<std::uint16_t>(usage);
        // With no text to prefer, the key must carry its static keysym, which makes it comparable
        // with the direct lookup on the next line.
        const auto key = RemotePhysicalKey::create(hidUsage, "");
        const auto keysym = RemotePhysicalKey::fallbackKeysymForHIDUsage(hidUsage);
        // Asserting stops at the first wrong usage; expecting instead could report thousands of
        // failures.
        ASSERT_EQ(key.has_value(), physicalTestUsageHasEntry(hidUsage)) << usage;
        ASSERT_EQ(keysym.has_value(), key.has_value()) << usage;
        // Both values are present at this point, because a mismatch would already have ended the
        // test above.
        if (key) {
            ASSERT_EQ(key->fallbackKeysym, *keysym) << usage;
        }
    }
}

// The same key can be sent by usage or by name, and both ways must produce one keysym. Modifiers,
// usages 224 to 231, have no row here.
TEST(RemotePhysicalKeyTable, NonCharacterKeysSendTheKeysymOfTheirNamedKey) {
    using Named = RemoteKey::Named;
    using Keypad = RemoteKeypadKey::Named;
    struct Row {
        std::uint16_t usage;
        RemoteKey key;
    };
    // The numbering has breaks that are easy to get wrong. Function keys 1 to 12 are usages 58 to
    // 69, but 13 to 20 continue at 104 to 111. Keypad digits 1 to 9 are 89 to 97, and 0 comes
    // after them at 98.
    const Row rows[] = {
        {40, RemoteKey::named(Named::returnKey)},   {41, RemoteKey::named(Named::escape)},
        {42, RemoteKey::named(Named::backspace)},   {43, RemoteKey::named(Named::tab)},
        {57, RemoteKey::named(Named::capsLock)},    {58, RemoteKey::function(1)},
        {59, RemoteKey::function(2)},               {60, RemoteKey::function(3)},
        {61, RemoteKey::function(4)},               {62, RemoteKey::function(5)},
        {63, RemoteKey::function(6)},               {64, RemoteKey::function(7)},
        {65, RemoteKey::function(8)},               {66, RemoteKey::function(9)},
        {67, RemoteKey::function(10)},              {68, RemoteKey::function(11)},
        {69, RemoteKey::function(12)},              {74, RemoteKey::named(Named::home)},
        {75, RemoteKey::named(Named::pageUp)},      {76, RemoteKey::named(Named::deleteKey)},
        {77, RemoteKey::named(Named::end)},         {78, RemoteKey::named(Named::pageDown)},
        {79, RemoteKey::named(Named::right)},       {80, RemoteKey::named(Named::left)},
        {81, RemoteKey::named(Named::down)},        {82, RemoteKey::named(Named::up)},
        {83, RemoteKey::keypad({Keypad::clear})},   {84, RemoteKey::keypad({Keypad::divide})},
        {85, RemoteKey::keypad({Keypad::multiply})}, {86, RemoteKey::keypad({Keypad::subtract})},
        {87, RemoteKey::keypad({Keypad::add})},     {88, RemoteKey::keypad({Keypad::enter})},
        {89, RemoteKey::keypad(RemoteKeypadKey::digit(1))}, {90, RemoteKey::keypad(RemoteKeypadKey::digit(2))},
        {91, RemoteKey::keypad(RemoteKeypadKey::digit(3))}, {92, RemoteKey::keypad(RemoteKeypadKey::digit(4))},
        {93, RemoteKey::keypad(RemoteKeypadKey::digit(5))}, {94, RemoteKey::keypad(RemoteKeypadKey::digit(6))},
        {95, RemoteKey::keypad(RemoteKeypadKey::digit(7))}, {96, RemoteKey::keypad(RemoteKeypadKey::digit(8))},
        {97, RemoteKey::keypad(RemoteKeypadKey::digit(9))}, {98, RemoteKey::keypad(RemoteKeypadKey::digit(0))},
        {99, RemoteKey::keypad({Keypad::decimal})}, {103, RemoteKey::keypad({Keypad::equals})},
        {104, RemoteKey::function(13)},             {105, RemoteKey::function(14)},
        {106, RemoteKey::function(15)},             {107, RemoteKey::function(16)},
        {108, RemoteKey::function(17)},             {109, RemoteKey::function(18)},
        {110, RemoteKey::function(19)},             {111, RemoteKey::function(20)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.usage);
        EXPECT_EQ(RemotePhysicalKey::fallbackKeysymForHIDUsage(row.usage), row.key.keysym());
    }
}

TEST(RemotePhysicalKey, IsATypingKeyUnlessCapsLockOrAModifier) {
    struct Row {
        std::uint16_t usage;
        bool typing;
    };
    // The rows sit on both sides of each border. 223 and 232 have no table entry and still count
    // as typing, so the rule excludes 57 and 224 to 231 and does not consult the table.
    const Row rows[] = {{4, true},    {40, true},   {56, true},   {57, false},  {58, true},
                        {223, true},  {224, false}, {227, false}, {231, false}, {232, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.usage);
        // Built directly instead of looked up, since a lookup of 223 or 232 would give nothing.
        // Code and keysym are 0 throughout, so the usage is the only input that varies.
        EXPECT_EQ((RemotePhysicalKey{row.usage, 0, 40, 0}.isTypingKey()), row.typing);
    }
}

// Each unequal key changes a single field, so leaving any one of them out of the comparison fails
// exactly one line.
TEST(RemotePhysicalKey, IsEqualOnlyWhenAllFourFieldsAre) {
    const RemotePhysicalKey key{4, 0, 40, 0x61};
    EXPECT_EQ(key, (RemotePhysicalKey{4, 0, 40, 0x61}));
    EXPECT_NE(key, (RemotePhysicalKey{5, 0, 40, 0x61}));
    EXPECT_NE(key, (RemotePhysicalKey{4, 1, 40, 0x61}));
    EXPECT_NE(key, (RemotePhysicalKey{4, 0, 41, 0x61}));
    EXPECT_NE(key, (RemotePhysicalKey{4, 0, 40, 0x41}));
}

// An identity is either a bare keysym or a physical key, and each form has its own rule for
// equality.
TEST(RemoteKeyIdentityEquality, ComparesKeysymsOrKeyCodeAndKeyboardType) {
    struct Row {
        const char* label;
        RemoteKeyIdentity a;
        RemoteKeyIdentity b;
        bool equal;
    };
    // Takes the values in the order of the physical key's fields; usage, code and type share one
    // integer type, so swapped arguments would still compile.
    const auto physical = [](std::uint16_t usage, std::uint16_t code, std::uint16_t type, std::uint32_t keysym) {
        return RemoteKeyIdentity::physical({usage, code, type, keysym});
    };
    // For physical keys, code and keyboard type decide: usages 4 and 5 with different keysyms are
    // equal because both have code 0 and type 40. A symbol never equals a physical key, even when
    // both carry 0x61, and that pair is tried in both orders to show that the sides do not matter.
    const Row rows[] = {
        {"same keysym", RemoteKeyIdentity::symbol(0x61), RemoteKeyIdentity::symbol(0x61), true},
        {"other keysym", RemoteKeyIdentity::symbol(0x61), RemoteKeyIdentity::symbol(0x41), false},
        {"other usage and keysym, same code and type", physical(4, 0, 40, 0x61), physical(5, 0, 40, 0x62), true},
        {"same usage, other code", physical(4, 0, 40, 0x61), physical(4, 11, 40, 0x61), false},
        {"same code, other keyboard type", physical(49, 42, 40, 0x5C), physical(50, 42, 41, 0x5C), false},
        {"symbol against physical", RemoteKeyIdentity::symbol(0x61), physical(4, 0, 40, 0x61), false},
        {"physical against symbol", physical(4, 0, 40, 0x61), RemoteKeyIdentity::symbol(0x61), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.a == row.b, row.equal);
        // Inequality is checked on its own so that it stays the exact opposite of equality in
        // every row.
        EXPECT_EQ(row.a != row.b, !row.equal);
    }
}

}  // namespace
}  // namespace vantely
