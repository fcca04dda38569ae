#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Crypto/Hashing.hpp"

namespace vantely {

/// A SHA-256 digest of cursor pixels as four 64-bit words: digest byte k is
/// byte k mod 8 (least significant first) of word k div 8.
struct CursorFingerprint {
    std::array<std::uint64_t, 4> words{};

    static CursorFingerprint of(const crypto::Digest& digest);

    /// Exactly 64 digits "0"–"9" and "a"–"f"; nothing for anything else
    /// (upper-case digits included).
    static std::optional<CursorFingerprint> fromHex(std::string_view text);

    friend bool operator==(const CursorFingerprint&, const CursorFingerprint&) = default;
};

}  // namespace vantely
