#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Core/Bytes.hpp"

namespace vantely {

/// The process's one 60000-byte payload block, made at compile time and
/// shared read-only: byte i is (31 × i XOR (i >> 8)) mod 256.
ByteView benchmarkPayloadPattern();

/// Appends the payload chunk at stream offset `offset` to `out`: the first
/// `size` (1 to 60000) bytes of the pattern, its first min(size, 8) bytes
/// replaced by the offset's 8-byte big-endian form, so chunks differ only by
/// where they go.
void appendBenchmarkPayloadChunk(Bytes& out, std::uint64_t offset, std::size_t size);

}  // namespace vantely
