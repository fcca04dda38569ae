/*
 * Wraps utf8proc for validation, segmentation, normalisation, case folding and character classes.
 * Walks over text go through scalarAt, whose zero length marks malformed input; each caller turns
 * that into none, an exception or a stop. The mapping functions check their input first and then
 * share mapped(), while the classifiers work on one scalar by its general category.
 */
#include "Platform/Text/Unicode.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantely::text {
namespace {

// Not null-terminated: a string_view's size must travel with this pointer.
const utf8proc_uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

/// `text` (well-formed UTF-8) mapped by utf8proc with `options`; `what`
/// names the mapping in the error of a failure.
std::string mapped(std::string_view text, utf8proc_option_t options, const char* what) {
    utf8proc_uint8_t* result = nullptr;
    utf8proc_ssize_t length = utf8proc_map(bytesOf(text), static_cast<utf8proc_ssize_t>(text.size()), &result, options);
    // utf8proc_map allocates the result with malloc, so it is released with free; taking ownership
    // before the length check covers the throwing path too.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(result, &std::free);
    if (length < 0) throw std::runtime_error(std::string(what) + " failed: " + utf8proc_errmsg(length));
    // Built from the returned length, so an embedded NUL does not cut the text short.
    return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
}

/// NFD of well-formed UTF-8.
std::string canonicalDecomposition(std::string_view text) {
    return mapped(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE),
                  "canonical decomposition");
}

/// The scalar at `offset` and its length in bytes; a length of 0 for
/// malformed UTF-8 there.
std::pair<char32_t, std::size_t> scalarAt(std::string_view text, std::size_t offset) {
    utf8proc_int32_t scalar = 0;
    utf8proc_ssize_t consumed =
        utf8proc_iterate(bytesOf(text) + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &scalar);
    // The length, not the scalar, signals failure: U+0000 is valid and comes back as {0, 1},
    // malformed bytes as {0, 0}.
    if (consumed <= 0 || !utf8proc_codepoint_valid(scalar)) return {0, 0};
    return {static_cast<char32_t>(scalar), static_cast<std::size_t>(consumed)};
}

/// The byte offset at which each extended grapheme cluster of well-formed
/// UTF-8 begins; std::invalid_argument for malformed UTF-8.
std::vector<std::size_t> clusterStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    utf8proc_int32_t previous = 0;
    // Must live across the whole loop, because some breaks depend on more than two neighbours.
    // Four regional indicators of 4 bytes each form two flags, starting at offsets 0 and 8.
    utf8proc_int32_t breakState = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto [scalar, length] = scalarAt(text, offset);
        if (length == 0) throw std::invalid_argument("grapheme clusters of malformed UTF-8");
        auto current = static_cast<utf8proc_int32_t>(scalar);
        // The first scalar always opens a cluster; `previous` holds no real scalar yet, so the
        // break test is skipped.
        if (offset == 0 || utf8proc_grapheme_break_stateful(previous, current, &breakState)) starts.push_back(offset);
        previous = current;
        offset += length;
    }
    return starts;
}

}  // namespace

// Empty text yields an empty string, not none, which is why isValidUTF8 accepts it.
std::optional<std::u32string> scalars(std::string_view text) {
    std::u32string result;
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto [scalar, length] = scalarAt(text, offset);
        if (length == 0) return std::nullopt;
        result.push_back(scalar);
        offset += length;
    }
    return result;
}

bool isValidUTF8(std::string_view text) { return scalars(text).has_value(); }

std::size_t graphemeClusterCount(std::string_view text) { return clusterStarts(text).size(); }

std::string firstGraphemeClusters(std::string_view text, std::size_t count) {
    auto starts = clusterStarts(text);
    // The start of cluster `count` is the end of the wanted prefix: with starts 0, 1, 4 and a
    // count of 2, bytes 0 to 3 are kept. A count of 0 gives an empty string, since the first start
    // is 0.
    return std::string(count < starts.size() ? text.substr(0, starts[count]) : text);
}

// The views share the caller's buffer, so they are valid only as long as it is.
std::vector<std::string_view> graphemeClusters(std::string_view text) {
    auto starts = clusterStarts(text);
    std::vector<std::string_view> clusters;
    clusters.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        auto end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        clusters.push_back(text.substr(starts[i], end - starts[i]));
    }
    return clusters;
}

std::string canonicalComposition(std::string_view text) {
    // Checked up front so malformed input raises invalid_argument, as promised, and not the
    // runtime_error of mapped().
    if (!isValidUTF8(text)) throw std::invalid_argument("canonical composition of malformed UTF-8");
    return mapped(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE), "canonical composition");
}

std::string caseFolded(std::string_view text) {
    if (!isValidUTF8(text)) throw std::invalid_argument("case folding of malformed UTF-8");
    // Folding can change the length: "ß" becomes "ss".
    return mapped(text, UTF8PROC_CASEFOLD, "case folding");
}

void appendUTF8(std::string& out, char32_t scalar) {
    if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(scalar))) return;
    // Four bytes hold the longest UTF-8 encoding of a scalar.
    utf8proc_uint8_t encoded[4];
    auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(scalar), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    // Malformed text has no canonical form; only identical bytes are equivalent.
    if (!isValidUTF8(a) || !isValidUTF8(b)) return a == b;
    // Decomposing both sides makes spellings meet: U+00E9 and "e" followed by U+0301 both become
    // the latter.
    return canonicalDecomposition(a) == canonicalDecomposition(b);
}

bool isControlOrFormat(char32_t scalar) {
    // Values past the Unicode range belong to no category and answer false here, as in
    // isWhiteSpace and isAlphanumeric; isUnprintable answers true for them.
    if (scalar > 0x10FFFF) return false;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

bool isWhiteSpace(char32_t scalar) {
    // PropList.txt: besides the separators, White_Space holds exactly these controls.
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    if (scalar > 0x10FFFF) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
    }
}

std::string_view trimmingWhiteSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [scalar, length] = scalarAt(text, begin);
        // A malformed byte ends the trimming and stays in the result.
        if (length == 0 || !isWhiteSpace(scalar)) break;
        begin += length;
    }
    std::size_t end = text.size();
    // Stopping at `begin` keeps the two ends from crossing; text that is all white space leaves an
    // empty view.
    while (end > begin) {
        // The last scalar starts at the last byte that is no continuation byte.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // The scalar must fill exactly the bytes from `start` to `end`. In 61 20 80 the walk back
        // from the stray 80 reaches the space, whose length 1 is not 2, so nothing is trimmed.
        auto [scalar, length] = scalarAt(text.substr(0, end), start);
        if (length != end - start || !isWhiteSpace(scalar)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool isAlphanumeric(char32_t scalar) {
    if (scalar > 0x10FFFF) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Marks count too, so a decomposed letter keeps its combining accent.
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
    }
}

bool isUnprintable(char32_t scalar) {
    // Out-of-range values count as unprintable, so a caller that filters on this does not let them
    // through.
    if (scalar > 0x10FFFF) return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    // Which scalars are unassigned depends on the Unicode tables of the linked utf8proc, so an
    // update of the library can change this answer.
    case UTF8PROC_CATEGORY_CN: return true;
    default: return false;
    }
}

}  // namespace vantely::text
