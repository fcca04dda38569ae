/*
 * Packs a digest into four words, either from its bytes or from its hexadecimal text. Both paths
 * end in of(), so a parsed and a computed fingerprint are equal exactly when their digest bytes
 * are.
 */
#include "VantelyUI/CursorFingerprint.hpp"

#include "Platform/Core/HexDigit.hpp"

namespace vantely {
namespace {

// Fingerprints are written in lower case only.
std::optional<std::uint8_t> cursorFingerprintNibble(char digit) {
    if (digit >= 'A' && digit <= 'F') return std::nullopt;
    const int value = hexDigitValue(digit);
    if (value < 0) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

CursorFingerprint CursorFingerprint::of(const crypto::Digest& digest) {
    CursorFingerprint fingerprint;
    for (std::size_t k = 0; k < digest.size(); ++k) {
        // Byte 9 goes to word 1, shifted by 8 bits. It is widened before the shift, which reaches
        // 56 bits.
        fingerprint.words[k / 8] |= std::uint64_t{digest[k]} << (8 * (k % 8));
    }
    return fingerprint;
}

std::optional<CursorFingerprint> CursorFingerprint::fromHex(std::string_view text) {
    crypto::Digest digest{};
    // Checked first, so the index 2 * k + 1 below stays within the text.
    if (text.size() != 2 * digest.size()) return std::nullopt;
    for (std::size_t k = 0; k < digest.size(); ++k) {
        const auto high = cursorFingerprintNibble(text[2 * k]);
        const auto low = cursorFingerprintNibble(text[2 * k + 1]);
        if (!high || !low) return std::nullopt;
        // "a3" gives 10 * 16 + 3 = 163.
        digest[k] = static_cast<std::uint8_t>(*high * 16 + *low);
    }
    return of(digest);
}

}  // namespace vantely
