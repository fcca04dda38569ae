#include "UPnPProvider/DisplayText.hpp"

#include <cstdio>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Text/Unicode.hpp"
#include "UPnPCore/UPnPText.hpp"

namespace vantely::DisplayText {
namespace {

/// \u{hex}: the code point in lower-case hexadecimal without leading zeros.
std::string escaped(char32_t scalar) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(scalar));
    return text;
}

}  // namespace

std::string sanitized(std::string_view text, std::int64_t limit) {
    // Malformed bytes read as U+FFFD, as everything else taken from a router.
    auto decoded = text::scalars(decodedText(viewOf(text))).value_or(std::u32string());
    std::string result;
    std::int64_t taken = 0;
    for (char32_t scalar : decoded) {
        if (taken >= limit) {
            result += "\u2026";
            break;
        }
        if (text::isUnprintable(scalar))
            result += escaped(scalar);
        else
            text::appendUTF8(result, scalar);
        ++taken;
    }
    return result;
}

}  // namespace vantely::DisplayText
