#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"

namespace vantely {

/// Standard base64 (RFC 4648) with "=" padding and no line breaks.
std::string base64Encode(ByteView bytes);
/// Strict standard base64: padded to a multiple of 4, no other characters, no
/// stray bits in the last character. Nothing when the text is not such base64.
std::optional<Bytes> base64Decode(std::string_view text);

/// base64url as links carry it: "-" and "_" for "+" and "/", no "=".
std::string base64URLEncode(ByteView bytes);
/// Reads base64url with or without "=" padding; nothing when it does not decode.
std::optional<Bytes> base64URLDecode(std::string_view text);

}  // namespace vantely
