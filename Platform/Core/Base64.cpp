/*
 * Converts bytes to base64 text and back, in the standard and the URL alphabet. Both directions
 * work on groups of 24 bits, three bytes against four characters of 6 bits. The URL forms only
 * swap two characters and drop or restore the padding, and leave the rest to the standard
 * functions.
 */
#include "Platform/Core/Base64.hpp"

#include <array>

namespace vantely {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time; -1 marks a character that is no digit, which is why the
// entries are signed.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto decodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(ByteView bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        text.push_back(alphabet[(group >> 6) & 63]);
        text.push_back(alphabet[group & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One or two bytes remain and the missing ones count as zero. The single byte 0x4d gives group
    // 0x4d0000, whose top digits are 19 and 16, so the text is "TQ==".
    if (rest > 0) {
        std::uint32_t group = bytes[i] << 16;
        if (rest == 2) group |= bytes[i + 1] << 8;
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        text.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // The length is a multiple of 4 here, so text that is not empty has a character before its
    // last.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::int32_t value = 0;
            if (j < digits) {
                value = decodeTable[static_cast<unsigned char>(text[i + j])];
                // Also refuses a "=" in a digit position, since it is not in the alphabet.
                if (value < 0) return std::nullopt;
            } else if (text[i + j] != '=') {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // "TR==" gives group 0x4d1000: the byte is 0x4d, but the 0x1000 left below it makes the
        // check after these pushes refuse the text.
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (digits > 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (digits > 3) bytes.push_back(static_cast<std::uint8_t>(group));
        // Bits below the last full byte must be zero, so every byte string has one text.
        if ((digits == 2 && (group & 0xffff)) || (digits == 3 && (group & 0xff))) return std::nullopt;
    }
    return bytes;
}

std::string base64URLEncode(ByteView bytes) {
    std::string text = base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

std::optional<Bytes> base64URLDecode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    // A lone leftover character is padded to a form like "A===", which fails to decode because its
    // second position must be a digit.
    return base64Decode(standard);
}

}  // namespace vantely
