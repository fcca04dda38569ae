#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantely::text {

/// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);

/// The Unicode scalars of well-formed UTF-8; nothing for malformed input.
std::optional<std::u32string> scalars(std::string_view text);

/// Extended grapheme clusters (user-perceived characters) in well-formed UTF-8;
/// throws std::invalid_argument for malformed UTF-8.
std::size_t graphemeClusterCount(std::string_view text);

/// The first `count` extended grapheme clusters of well-formed UTF-8 (all of
/// it when it has no more); throws std::invalid_argument for malformed UTF-8.
std::string firstGraphemeClusters(std::string_view text, std::size_t count);

/// The extended grapheme clusters of well-formed UTF-8, in order, as views
/// into `text`; throws std::invalid_argument for malformed UTF-8.
std::vector<std::string_view> graphemeClusters(std::string_view text);

/// Canonical composition (Unicode normalisation form C) of well-formed UTF-8;
/// throws std::invalid_argument for malformed UTF-8.
std::string canonicalComposition(std::string_view text);

/// Full Unicode case folding (CaseFolding.txt, statuses C and F) of
/// well-formed UTF-8: letter case only, with no normalisation, so a caller
/// that compares names composes the result itself; throws
/// std::invalid_argument for malformed UTF-8.
std::string caseFolded(std::string_view text);

/// Canonical equivalence: equal after canonical decomposition (NFD).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

/// General category Cc (control) or Cf (format).
bool isControlOrFormat(char32_t scalar);

/// The Unicode White_Space property: the space separators (Zs), U+2028 and
/// U+2029 (Zl, Zp), and the controls U+0009...U+000D and U+0085.
bool isWhiteSpace(char32_t scalar);

/// `text` without the White_Space scalars at either end (malformed UTF-8 at
/// an end stays, as it is no white space).
std::string_view trimmingWhiteSpace(std::string_view text);

/// General category L, M or N (letters, marks and numbers): what a name made
/// safe for a file keeps as it is.
bool isAlphanumeric(char32_t scalar);

/// General category Zl, Zp, Cc, Cf, Cs, Co or Cn (line and paragraph
/// separators, controls, formats, surrogates, private use, unassigned): what
/// text from another device must not show as it is.
bool isUnprintable(char32_t scalar);

/// Appends the UTF-8 encoding of a Unicode scalar (nothing for a surrogate or
/// a value past U+10FFFF).
void appendUTF8(std::string& out, char32_t scalar);

}  // namespace vantely::text
