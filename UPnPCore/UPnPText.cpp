/*
 * Turns raw router bytes into text and lines, and holds the small ASCII and XML helpers used
 * around them. `decodedText` walks the input one sequence at a time, and the sign of what
 * `sequenceLength` returns tells it whether to copy or replace; `trimmedText` cuts the blanks
 * first and then decodes through it. `splitLines` copies nothing, so the buffer must outlive the
 * views it returns.
 */
#include "UPnPCore/UPnPText.hpp"

#include <cstddef>
#include <cstdint>

namespace vantely {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

/// The length of the well-formed sequence at the start of `bytes`, or the
/// negated length of its maximal subpart (at least 1) when it is ill-formed.
/// The second byte's range depends on the lead byte (Unicode table 3-7).
int sequenceLength(ByteView bytes) {
    // Needs at least one byte, which the loop condition in `decodedText` ensures.
    std::uint8_t lead = bytes[0];
    if (lead < 0x80) return 1;
    int length = 0;
    // Narrowed below for four lead bytes: E0 and F0 to shut out overlong forms, ED to shut out
    // surrogates, F4 to stay within U+10FFFF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
        std::uint8_t byte = bytes[static_cast<std::size_t>(i)];
        bool fits = i == 1 ? byte >= low && byte <= high : isContinuation(byte);
        // For E2 82 41 the third byte does not fit, so the result is -2: E2 82 becomes one U+FFFD
        // and 41 is read next as "A".
        if (!fits) return -i;
    }
    return length;
}

}  // namespace

std::string decodedText(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        int length = sequenceLength(bytes);
        if (length > 0) {
            text.append(textOf(bytes.first(static_cast<std::size_t>(length))));
        } else {
            text.append(replacementCharacter);
            // At least 1 after the sign change, so the loop moves forward on malformed input too.
            length = -length;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(length));
    }
    return text;
}

std::string trimmedText(ByteView bytes) {
    while (!bytes.empty() && isBlankByte(bytes.front())) bytes = bytes.subspan(1);
    while (!bytes.empty() && isBlankByte(bytes.back())) bytes = bytes.first(bytes.size() - 1);
    return decodedText(bytes);
}

std::vector<ByteView> splitLines(ByteView bytes) {
    std::vector<ByteView> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        auto line = bytes.subspan(start, i - start);
        if (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
        lines.push_back(line);
        start = i + 1;
    }
    // "a\r\n\nb" gives "a", "" and "b"; "a\n" gives only "a", with no empty line after the last
    // LF.
    if (start < bytes.size()) lines.push_back(bytes.subspan(start));
    return lines;
}

bool asciiCaseInsensitiveEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i])) return false;
    return true;
}

std::string xmlEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // Each input character is replaced once, so the "&" of an inserted entity is not escaped
        // again.
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

bool isVisibleASCII(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
    // unsigned they fail the upper one.
    for (char c : text)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

}  // namespace vantely
