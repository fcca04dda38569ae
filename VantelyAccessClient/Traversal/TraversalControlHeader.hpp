#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Core/Bytes.hpp"

// The two unauthenticated traversal datagrams, the hello and the packet
// bundle, open with the packets' 4-byte prefix and then a kind byte where a
// packet carries its sender's role flag (0x00 or 0x01), so one look at byte 4
// tells the three forms apart.

namespace vantely::traversal_control {

inline constexpr std::size_t headerLength = 5;

/// The prefix followed by `kind`.
Bytes header(std::uint8_t kind);

/// True when `datagram` starts with the prefix followed by `kind`.
bool hasHeader(ByteView datagram, std::uint8_t kind);

}  // namespace vantely::traversal_control
