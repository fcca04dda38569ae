/*
 * Decodes bytes that may not be UTF-8 in one forward pass: the lead byte fixes the expected shape,
 * the following bytes are matched against it, and the run is either copied whole or replaced by a
 * single U+FFFD.
 */
#include "Platform/Text/LenientUTF8.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantely::text {
namespace {

/// How many bytes after a lead byte continue a well-formed sequence, and the
/// range the first of them must fall in (the others take 80...BF).
struct UTF8Lead {
    std::size_t continuations = 0;
    std::uint8_t firstLow = 0x80;
    std::uint8_t firstHigh = 0xbf;
};

// Narrowed first ranges shut out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF
// (F4). ED must be tested before the E1...EF range that contains it. C0, C1, F5 and above, and
// stray continuation bytes get no shape.
std::optional<UTF8Lead> utf8LeadOf(std::uint8_t lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return UTF8Lead{1};
    if (lead == 0xe0) return UTF8Lead{2, 0xa0, 0xbf};
    if (lead == 0xed) return UTF8Lead{2, 0x80, 0x9f};
    if (lead >= 0xe1 && lead <= 0xef) return UTF8Lead{2};
    if (lead == 0xf0) return UTF8Lead{3, 0x90, 0xbf};
    if (lead == 0xf4) return UTF8Lead{3, 0x80, 0x8f};
    if (lead >= 0xf1 && lead <= 0xf3) return UTF8Lead{3};
    return std::nullopt;
}

}  // namespace

std::string decodeUTF8Replacing(ByteView bytes) {
    static constexpr std::string_view replacement = "\xef\xbf\xbd";
    std::string decoded;
    std::size_t index = 0;
    while (index < bytes.size()) {
        const std::uint8_t lead = bytes[index];
        if (lead < 0x80) {
            decoded.push_back(static_cast<char>(lead));
            ++index;
            continue;
        }
        const auto shape = utf8LeadOf(lead);
        std::size_t end = index + 1;
        if (shape) {
            for (std::size_t k = 0; k < shape->continuations && end < bytes.size(); ++k, ++end) {
                const std::uint8_t low = k == 0 ? shape->firstLow : 0x80;
                const std::uint8_t high = k == 0 ? shape->firstHigh : 0xbf;
                if (bytes[end] < low || bytes[end] > high) break;
            }
        }
        if (shape && end - index == shape->continuations + 1)
            decoded.append(textOf(bytes.subspan(index, end - index)));
        else
            decoded.append(replacement);
        // Resumes at the byte that broke the sequence, so it is not lost: E2 82 41 stops at 41,
        // giving one U+FFFD and then "A". `end` is at least index + 1, so the loop always
        // advances.
        index = end;
    }
    return decoded;
}

}  // namespace vantely::text
