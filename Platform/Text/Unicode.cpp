#include "Platform/Text/Unicode.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace vantely::text {
namespace {

const utf8proc_uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

/// NFD of well-formed UTF-8.
std::string canonicalDecomposition(std::string_view text) {
    utf8proc_uint8_t* decomposed = nullptr;
    utf8proc_ssize_t length = utf8proc_map(bytesOf(text), static_cast<utf8proc_ssize_t>(text.size()), &decomposed,
                                           static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(decomposed, &std::free);
    if (length < 0) {
        throw std::runtime_error(std::string("canonical decomposition failed: ") + utf8proc_errmsg(length));
    }
    return std::string(reinterpret_cast<const char*>(decomposed), static_cast<std::size_t>(length));
}

}  // namespace

std::optional<std::u32string> scalars(std::string_view text) {
    std::u32string result;
    std::size_t offset = 0;
    while (offset < text.size()) {
        utf8proc_int32_t scalar = 0;
        utf8proc_ssize_t consumed = utf8proc_iterate(bytesOf(text) + offset,
                                                     static_cast<utf8proc_ssize_t>(text.size() - offset), &scalar);
        if (consumed <= 0 || !utf8proc_codepoint_valid(scalar)) return std::nullopt;
        result.push_back(static_cast<char32_t>(scalar));
        offset += static_cast<std::size_t>(consumed);
    }
    return result;
}

bool isValidUTF8(std::string_view text) { return scalars(text).has_value(); }

std::size_t graphemeClusterCount(std::string_view text) {
    auto decoded = scalars(text);
    if (!decoded) throw std::invalid_argument("grapheme clusters of malformed UTF-8");
    std::size_t clusters = 0;
    utf8proc_int32_t breakState = 0;
    for (std::size_t index = 0; index < decoded->size(); ++index) {
        auto current = static_cast<utf8proc_int32_t>((*decoded)[index]);
        if (index == 0 ||
            utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>((*decoded)[index - 1]), current,
                                             &breakState)) {
            ++clusters;
        }
    }
    return clusters;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    // Malformed text has no canonical form; only identical bytes are equivalent.
    if (!isValidUTF8(a) || !isValidUTF8(b)) return a == b;
    return canonicalDecomposition(a) == canonicalDecomposition(b);
}

bool isControlOrFormat(char32_t scalar) {
    if (scalar > 0x10FFFF) return false;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

}  // namespace vantely::text
