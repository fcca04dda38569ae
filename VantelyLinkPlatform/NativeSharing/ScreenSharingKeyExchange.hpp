#pragma once

#include <cstddef>

#include "Platform/Core/Bytes.hpp"

// The server's side of the guest consent security type's key exchange, as
// far as the consent front plays it: the consent type carries nothing the
// front uses (the local user's answer is what lets a guest in), so it sends
// a well-formed Diffie-Hellman offer and takes the guest's response whole,
// uninterpreted.

namespace vantely {

struct ScreenSharingKeyExchange {
    /// The generator, and the length of the prime and of each public value:
    /// 2048 bits, within the 64 to 512 bytes a guest accepts.
    static constexpr unsigned generator = 2;
    static constexpr std::size_t keyLength = 256;
    /// What the guest answers with: its public value and 128 bytes more.
    static constexpr std::size_t responseLength = keyLength + 128;

    /// Generator and key length (16 bits each, big-endian), the prime, and
    /// 2^x mod p for a fresh random x: 4 + 2 * 256 bytes.
    static Bytes serverOffer();
    /// The 2048-bit MODP prime, big-endian.
    static Bytes prime();
};

}  // namespace vantely
