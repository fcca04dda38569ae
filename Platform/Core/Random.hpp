#pragma once

#include <cstddef>
#include <span>
#include <cstdint>

#include "Platform/Core/Bytes.hpp"

namespace vantely {

/// Fills `out` from the kernel's cryptographically secure random source
/// (getrandom); aborts only if the kernel cannot supply entropy at all.
void fillRandom(std::span<std::uint8_t> out);

/// `count` secure random bytes; zero yields an empty string.
Bytes randomBytes(std::size_t count);

/// A secure random integer in 0 ... bound - 1, every value equally likely:
/// draws outside the largest multiple of `bound` are rejected and drawn
/// again rather than reduced modulo. `bound` must be at least 1.
std::uint64_t randomBelow(std::uint64_t bound);

}  // namespace vantely
