/*
 * Generates, reads and writes identifiers as 16 bytes or 36 characters of text. The layout is
 * expressed twice, as byte indexes in format and as character indexes in isDashPosition, so the
 * two must change together.
 */
#include "Platform/Core/UUID.hpp"

#include <ostream>

#include "Platform/Core/HexDigit.hpp"
#include "Platform/Core/Random.hpp"

namespace vantely {
namespace {

// Character 13 follows 12 digits and one dash, which is where format puts the dash before byte 6.
constexpr bool isDashPosition(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

std::string format(const UUID::Storage& bytes, const char* digits) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

UUID UUID::random() {
    Storage bytes{};
    fillRandom(bytes);
    // The high half of byte 6 becomes the version, so 0xAB turns into 0x4B; the next line sets the
    // top bits of byte 8 to 10, so 0xFF turns into 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Storage bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int value = hexDigitValue(text[i]);
        if (value < 0) return std::nullopt;
        // The first digit of a pair fills the high half, the second is ORed below it: "3f" gives
        // 0x30, then 0x3F. Four of the 36 positions are dashes, so nibble ends at 32 and the index
        // never passes 15.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 ? value : value << 4));
        ++nibble;
    }
    return UUID(bytes);
}

std::optional<UUID> UUID::fromBytes(ByteView bytes) {
    if (bytes.size() != 16) return std::nullopt;
    Storage storage{};
    std::copy(bytes.begin(), bytes.end(), storage.begin());
    return UUID(storage);
}

std::string UUID::uppercaseText() const { return format(bytes_, "0123456789ABCDEF"); }
std::string UUID::lowercaseText() const { return format(bytes_, "0123456789abcdef"); }

std::ostream& operator<<(std::ostream& out, const UUID& id) { return out << id.uppercaseText(); }

}  // namespace vantely
