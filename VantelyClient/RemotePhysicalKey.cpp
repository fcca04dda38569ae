#include "VantelyClient/RemotePhysicalKey.hpp"

#include <algorithm>
#include <array>
#include <ostream>

#include "VantelyClient/RemoteKey.hpp"

namespace vantely {
namespace {

struct PhysicalKeyEntry {
    std::uint16_t hidUsage;
    std::uint16_t keyCode;
    std::uint32_t staticKeysym;
};

// HID usage to the host's virtual key code and the keysym the key sends when
// no typed character says otherwise; sorted by usage, so a lookup is a
// binary search.
constexpr auto physicalKeyTable = std::to_array<PhysicalKeyEntry>({
    {4, 0, 0x61},  // A
    {5, 11, 0x62},  // B
    {6, 8, 0x63},  // C
    {7, 2, 0x64},  // D
    {8, 14, 0x65},  // E
    {9, 3, 0x66},  // F
    {10, 5, 0x67},  // G
    {11, 4, 0x68},  // H
    {12, 34, 0x69},  // I
    {13, 38, 0x6A},  // J
    {14, 40, 0x6B},  // K
    {15, 37, 0x6C},  // L
    {16, 46, 0x6D},  // M
    {17, 45, 0x6E},  // N
    {18, 31, 0x6F},  // O
    {19, 35, 0x70},  // P
    {20, 12, 0x71},  // Q
    {21, 15, 0x72},  // R
    {22, 1, 0x73},  // S
    {23, 17, 0x74},  // T
    {24, 32, 0x75},  // U
    {25, 9, 0x76},  // V
    {26, 13, 0x77},  // W
    {27, 7, 0x78},  // X
    {28, 16, 0x79},  // Y
    {29, 6, 0x7A},  // Z
    {30, 18, 0x31},  // 1
    {31, 19, 0x32},  // 2
    {32, 20, 0x33},  // 3
    {33, 21, 0x34},  // 4
    {34, 23, 0x35},  // 5
    {35, 22, 0x36},  // 6
    {36, 26, 0x37},  // 7
    {37, 28, 0x38},  // 8
    {38, 25, 0x39},  // 9
    {39, 29, 0x30},  // 0
    {40, 36, 0xFF0D},  // Return
    {41, 53, 0xFF1B},  // Escape
    {42, 51, 0xFF08},  // Backspace
    {43, 48, 0xFF09},  // Tab
    {44, 49, 0x20},  // Space
    {45, 27, 0x2D},  // minus
    {46, 24, 0x3D},  // equals
    {47, 33, 0x5B},  // left bracket
    {48, 30, 0x5D},  // right bracket
    {49, 42, 0x5C},  // backslash
    {50, 42, 0x23},  // non-US hash
    {51, 41, 0x3B},  // semicolon
    {52, 39, 0x27},  // apostrophe
    {53, 50, 0x60},  // grave accent
    {54, 43, 0x2C},  // comma
    {55, 47, 0x2E},  // period
    {56, 44, 0x2F},  // slash
    {57, 57, 0xFFE5},  // Caps Lock
    {58, 122, 0xFFBE},  // F1
    {59, 120, 0xFFBF},  // F2
    {60, 99, 0xFFC0},  // F3
    {61, 118, 0xFFC1},  // F4
    {62, 96, 0xFFC2},  // F5
    {63, 97, 0xFFC3},  // F6
    {64, 98, 0xFFC4},  // F7
    {65, 100, 0xFFC5},  // F8
    {66, 101, 0xFFC6},  // F9
    {67, 109, 0xFFC7},  // F10
    {68, 103, 0xFFC8},  // F11
    {69, 111, 0xFFC9},  // F12
    {74, 115, 0xFF50},  // Home
    {75, 116, 0xFF55},  // Page Up
    {76, 117, 0xFFFF},  // Delete Forward
    {77, 119, 0xFF57},  // End
    {78, 121, 0xFF56},  // Page Down
    {79, 124, 0xFF53},  // Right
    {80, 123, 0xFF51},  // Left
    {81, 125, 0xFF54},  // Down
    {82, 126, 0xFF52},  // Up
    {83, 71, 0xFF0B},  // keypad Clear
    {84, 75, 0xFFAF},  // keypad divide
    {85, 67, 0xFFAA},  // keypad multiply
    {86, 78, 0xFFAD},  // keypad subtract
    {87, 69, 0xFFAB},  // keypad add
    {88, 76, 0xFF8D},  // keypad Enter
    {89, 83, 0xFFB1},  // keypad 1
    {90, 84, 0xFFB2},  // keypad 2
    {91, 85, 0xFFB3},  // keypad 3
    {92, 86, 0xFFB4},  // keypad 4
    {93, 87, 0xFFB5},  // keypad 5
    {94, 88, 0xFFB6},  // keypad 6
    {95, 89, 0xFFB7},  // keypad 7
    {96, 91, 0xFFB8},  // keypad 8
    {97, 92, 0xFFB9},  // keypad 9
    {98, 82, 0xFFB0},  // keypad 0
    {99, 65, 0xFFAE},  // keypad decimal point
    {100, 10, 0x3C},  // non-US backslash
    {103, 81, 0xFFBD},  // keypad equals
    {104, 105, 0xFFCA},  // F13
    {105, 107, 0xFFCB},  // F14
    {106, 113, 0xFFCC},  // F15
    {107, 106, 0xFFCD},  // F16
    {108, 64, 0xFFCE},  // F17
    {109, 79, 0xFFCF},  // F18
    {110, 80, 0xFFD0},  // F19
    {111, 90, 0xFFD1},  // F20
    {224, 59, 0xFFE3},  // left Control
    {225, 56, 0xFFE1},  // left Shift
    {226, 58, 0xFFE7},  // left Option
    {227, 55, 0xFFE9},  // left Command
    {228, 62, 0xFFE4},  // right Control
    {229, 60, 0xFFE2},  // right Shift
    {230, 61, 0xFFE8},  // right Option
    {231, 54, 0xFFEA},  // right Command
});

static_assert(std::is_sorted(physicalKeyTable.begin(), physicalKeyTable.end(),
                             [](const auto& a, const auto& b) { return a.hidUsage < b.hidUsage; }));

const PhysicalKeyEntry* physicalKeyEntry(std::uint16_t hidUsage) {
    auto found =
        std::lower_bound(physicalKeyTable.begin(), physicalKeyTable.end(), hidUsage,
                         [](const PhysicalKeyEntry& entry, std::uint16_t usage) { return entry.hidUsage < usage; });
    return found != physicalKeyTable.end() && found->hidUsage == hidUsage ? &*found : nullptr;
}

constexpr std::uint16_t capsLockUsage = 57;
constexpr std::uint16_t firstModifierUsage = 224;
constexpr std::uint16_t lastModifierUsage = 231;

constexpr std::uint16_t ansiKeyboardType = 40;
constexpr std::uint16_t isoKeyboardType = 41;

bool isISOOnly(std::uint16_t hidUsage) { return hidUsage == 50 || hidUsage == 100; }

// Letters, digits, the punctuation keys and the ISO key: the keys whose
// character depends on the layout.
bool isCharacterKey(std::uint16_t hidUsage) {
    return (hidUsage >= 4 && hidUsage <= 39) || (hidUsage >= 44 && hidUsage <= 56) || hidUsage == 100;
}

}  // namespace

std::optional<RemotePhysicalKey> RemotePhysicalKey::create(std::uint16_t hidUsage, std::string_view characters) {
    const auto* entry = physicalKeyEntry(hidUsage);
    if (entry == nullptr) return std::nullopt;
    auto keysym = entry->staticKeysym;
    if (isCharacterKey(hidUsage)) {
        if (auto typed = RemoteKey::fromCharacter(characters)) keysym = typed->keysym().value_or(keysym);
    }
    return RemotePhysicalKey{hidUsage, entry->keyCode, isISOOnly(hidUsage) ? isoKeyboardType : ansiKeyboardType,
                             keysym};
}

std::optional<std::uint32_t> RemotePhysicalKey::fallbackKeysymForHIDUsage(std::uint16_t hidUsage) {
    const auto* entry = physicalKeyEntry(hidUsage);
    if (entry == nullptr) return std::nullopt;
    return entry->staticKeysym;
}

bool RemotePhysicalKey::isTypingKey() const {
    return hidUsage != capsLockUsage && (hidUsage < firstModifierUsage || hidUsage > lastModifierUsage);
}

VANTELY_DEFINE_REDACTED_PRINTERS(RemotePhysicalKey)

}  // namespace vantely
