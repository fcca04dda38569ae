#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Bytes.hpp"

// The byte and text functions every UPnP reader and writer stands on. Router
// text is read leniently: white space is only TAB, LF, CR and space, and bytes
// that are not UTF-8 become U+FFFD rather than failing the read.

namespace vantely {

/// TAB, LF, CR or space: the only white space router text is trimmed of.
constexpr bool isBlankByte(std::uint8_t byte) { return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' '; }

/// `bytes` as UTF-8, each invalid sequence (its maximal subpart) replaced by U+FFFD.
std::string decodedText(ByteView bytes);

/// `bytes` without TAB, LF, CR and space at both ends, decoded by `decodedText`.
std::string trimmedText(ByteView bytes);
inline std::string trimmedText(std::string_view text) { return trimmedText(viewOf(text)); }

/// Lines ending at each LF, a CR that ends a non-empty line left out; bytes
/// after the last LF form one more line, unchanged. Views into `bytes`.
std::vector<ByteView> splitLines(ByteView bytes);

/// Equal byte counts and equal bytes once 'A'-'Z' are folded to lower case.
bool asciiCaseInsensitiveEquals(std::string_view a, std::string_view b);

/// `text` with & < > " ' written as their XML entity references.
std::string xmlEscaped(std::string_view text);

/// Whether every byte lies in visible ASCII, 0x21 to 0x7E.
bool isVisibleASCII(std::string_view text);

}  // namespace vantely
