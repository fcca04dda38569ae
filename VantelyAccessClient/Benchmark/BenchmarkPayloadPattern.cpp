/*
 * Supplies the bytes a benchmark stream sends: a fixed pattern computed at compile time, copied
 * for each chunk and stamped with the chunk's offset.
 */
#include "VantelyAccessClient/Benchmark/BenchmarkPayloadPattern.hpp"

#include <algorithm>
#include <array>

#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"

namespace vantely {

namespace {

constexpr std::array<std::uint8_t, BenchmarkFrame::maximumPayloadLength> benchmarkPatternTable() {
    std::array<std::uint8_t, BenchmarkFrame::maximumPayloadLength> table{};
    // The shift term sets successive 256-byte runs apart, which 31 × i alone would repeat: i = 300
    // gives 0x54 XOR 1 = 0x55.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>((31 * i) ^ (i >> 8));
    return table;
}

constexpr auto benchmarkPattern = benchmarkPatternTable();

}  // namespace

ByteView benchmarkPayloadPattern() { return benchmarkPattern; }

void appendBenchmarkPayloadChunk(Bytes& out, std::uint64_t offset, std::size_t size) {
    const std::size_t start = out.size();
    out.insert(out.end(), benchmarkPattern.begin(), benchmarkPattern.begin() + static_cast<std::ptrdiff_t>(size));
    const std::size_t prefix = std::min<std::size_t>(size, 8);
    // Highest byte first: offset 60000 (0xEA60) puts 0xEA at i = 6 and 0x60 at i = 7, with zeros
    // before them.
    for (std::size_t i = 0; i < prefix; ++i) out[start + i] = static_cast<std::uint8_t>(offset >> (56 - 8 * i));
}

}  // namespace vantely
