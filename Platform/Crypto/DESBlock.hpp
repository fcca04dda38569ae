#pragma once

#include <array>
#include <cstdint>

// Single-block DES, for the two places the VNC world still uses it: the
// obfuscated password file and the VncAuth response (RFC 6143 7.2.2). Built on
// OpenSSL's default provider as des-ede3 with the key repeated three times,
// which is single DES without loading the legacy provider.

namespace vantely::crypto {

using DESBlock = std::array<std::uint8_t, 8>;
using DESKey = std::array<std::uint8_t, 8>;

/// One 8-byte block enciphered under `key` (ECB, no padding).
DESBlock desEncryptBlock(const DESKey& key, const DESBlock& block);
/// One 8-byte block deciphered under `key`.
DESBlock desDecryptBlock(const DESKey& key, const DESBlock& block);

}  // namespace vantely::crypto
