// The shared payload block and the chunks cut from it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "VantelyAccessClient/Benchmark/BenchmarkPayloadPattern.hpp"

namespace vantely {
namespace {

TEST(BenchmarkPayloadPattern, IsTheSixtyThousandBytesOfItsFormula) {
    const ByteView pattern = benchmarkPayloadPattern();
    ASSERT_EQ(pattern.size(), 60000u);
    EXPECT_EQ(hexEncode(pattern.first(10)), "001f3e5d7c9bbad9f817");
    // From index 256 on, the shifted index changes the bytes, so the block does not simply repeat
    // every 256. Here 31 * 256 has low byte 0x00, and xor 1 gives 0x01; at 257 the low byte 0x1f
    // becomes 0x1e.
    EXPECT_EQ(pattern[256], 0x01);
    EXPECT_EQ(pattern[257], 0x1e);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        ASSERT_EQ(pattern[i], static_cast<std::uint8_t>((31 * i) ^ (i >> 8))) << i;
    EXPECT_EQ(benchmarkPayloadPattern().data(), pattern.data()) << "one block for the process";
}

struct BenchmarkChunkCase {
    std::uint64_t offset;
    std::size_t size;
    // Expected first bytes in hexadecimal, two digits to a byte, which is why the test halves its
    // length.
    std::string beginning;
};

class BenchmarkPayloadChunks : public ::testing::TestWithParam<BenchmarkChunkCase> {};

TEST_P(BenchmarkPayloadChunks, StartWithTheirOffsetThenThePattern) {
    const auto& chunk = GetParam();
    // Appended behind what the buffer holds already, as behind a frame's header.
    Bytes made{0xee};
    appendBenchmarkPayloadChunk(made, chunk.offset, chunk.size);
    ASSERT_EQ(made.front(), 0xee);
    made.erase(made.begin());
    ASSERT_EQ(made.size(), chunk.size);
    EXPECT_EQ(hexEncode(ByteView(made).first(chunk.beginning.size() / 2)), chunk.beginning);
    // The offset covers the first eight bytes. After it the pattern is indexed by the position in
    // the chunk, not by the offset, so it resumes at index 8 in every chunk.
    for (std::size_t i = 8; i < made.size(); ++i) ASSERT_EQ(made[i], benchmarkPayloadPattern()[i]) << i;
}

// 120000 is 0x1d4c0, written with the highest byte first. Chunks shorter than eight bytes hold
// just the start of the offset.
INSTANTIATE_TEST_SUITE_P(Offsets, BenchmarkPayloadChunks,
                         ::testing::Values(BenchmarkChunkCase{0, 60000, "0000000000000000f817"},
                                           BenchmarkChunkCase{60000, 1, "00"}, BenchmarkChunkCase{0, 3, "000000"},
                                           BenchmarkChunkCase{120000, 60000, "000000000001d4c0f817"},
                                           BenchmarkChunkCase{0x0102030405060708, 9, "0102030405060708f8"}));

}  // namespace
}  // namespace vantely
