#pragma once

#include <array>
#include <cstdint>

#include "Platform/Core/Bytes.hpp"

namespace vantely::crypto {

using Digest = std::array<std::uint8_t, 32>;

Bytes sha256(ByteView data);
Bytes hmacSHA256(ByteView key, ByteView data);
/// RFC 5869 HKDF with SHA-256.
Bytes hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);
/// Equal length and equal bytes, in time that depends only on the lengths.
bool constantTimeEqual(ByteView a, ByteView b);

}  // namespace vantely::crypto
