/*
 * Checks a sweep that visits 1024 ports between 1024 and 65535, in an order fixed by a seed and a
 * round number. begin() turns these into an offset and a stride, and each take() returns the next
 * few ports, adding the stride and wrapping within the range of 64512 ports. The take() after the
 * last port returns nothing and resets the sweep. Tests with fixed seeds compare exact ports;
 * without a seed only the properties of the stride can be checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "VantelyAccessClient/Traversal/PortSweep.hpp"

namespace vantely {
namespace {

std::tuple<bool, int, int, int> fieldsOf(const PortSweep& sweep) {
    return {sweep.active, sweep.offset, sweep.stride, sweep.index};
}

/// Every port of a sweep begun for `round`, taken tick by tick.
std::vector<std::uint16_t> wholeSweep(std::int64_t round, std::optional<std::uint64_t> seed) {
    PortSweep sweep;
    sweep.begin(round, seed);
    std::vector<std::uint16_t> ports;
    // 64 ticks of 16 ports make up the 1024 ports of a sweep.
    for (int tick = 0; tick < 64; ++tick) {
        auto taken = sweep.take();
        EXPECT_EQ(taken.size(), PortSweep::portsPerTick) << "tick " << tick;
        ports.insert(ports.end(), taken.begin(), taken.end());
    }
    return ports;
}

TEST(PortSweep, BeginsFromTheSeedOfItsRound) {
    struct Case {
        const char* name;
        std::uint64_t sweepSeed;
        std::int64_t round;
        int offset;
        int stride;
    };
    // In the round 1 rows the offset is the seed modulo 64512: 3 << 32 gives 49152, and 63 << 32
    // gives 0. The stride comes from the seed's upper half, made odd and raised by 2 while 3 or 7
    // divides it, so 3 becomes 5, 21 becomes 23 and 63 becomes 65.
    const Case cases[] = {
        {"seed 0, round 1", 0, 1, 0, 1},
        {"seed 0, round 2", 0, 2, 16405, 25019},
        {"seed 1, round 2", 1, 2, 16406, 25019},
        {"all ones: 16383 is divisible by 3", std::numeric_limits<std::uint64_t>::max(), 1, 1023, 16385},
        {"upper half 3: divisible by 3", std::uint64_t{3} << 32, 1, 49152, 5},
        {"upper half 21: divisible by 3 and 7", std::uint64_t{21} << 32, 1, 21504, 23},
        {"upper half 63: divisible by 3 and 7", std::uint64_t{63} << 32, 1, 0, 65},
    };
    for (const auto& c : cases) {
        PortSweep sweep;
        sweep.begin(c.round, c.sweepSeed);
        EXPECT_EQ(fieldsOf(sweep), std::tuple(true, c.offset, c.stride, 0)) << c.name;
    }
}

TEST(PortSweep, YieldsTheSeededPortsInOrder) {
    auto first = wholeSweep(1, 0);
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], 1024 + i) << "port " << i;

    auto second = wholeSweep(2, 0);
    // Offset 16405 and stride 25019 give 1024 + 16405 = 17429, then 42448; the next sum, 67467,
    // passes 65535 and wraps by 64512 to 2955.
    EXPECT_EQ(std::vector(second.begin(), second.begin() + 4), (std::vector<std::uint16_t>{17429, 42448, 2955, 27974}));
    EXPECT_EQ(second.back(), 65114);

    auto shifted = wholeSweep(2, 1);
    // Seed 1 moves only the offset, by one, so each port moves by one too. This holds because port
    // 65535, which would wrap to 1024, is not in the second sweep.
    for (std::size_t i = 0; i < second.size(); ++i) ASSERT_EQ(shifted[i], second[i] + 1) << "port " << i;
}

TEST(PortSweep, StaysInRangeWithoutRepeats) {
    const std::uint64_t seeds[] = {0, 1, 0x123456789ABCDEF0, std::uint64_t{63} << 32,
                                   std::numeric_limits<std::uint64_t>::max()};
    for (auto seed : seeds) {
        for (std::int64_t round : {1, 2, 7}) {
            auto ports = wholeSweep(round, seed);
            std::set<std::uint16_t> distinct(ports.begin(), ports.end());
            // 64512 is 2^10 * 3^2 * 7, so a stride that is odd and divisible by neither 3 nor 7
            // repeats a port only after 64512 steps, far beyond the 1024 taken.
            EXPECT_EQ(distinct.size(), 1024u) << "seed " << seed << " round " << round;
            EXPECT_GE(*distinct.begin(), 1024) << "seed " << seed << " round " << round;
        }
    }
}

TEST(PortSweep, ClearsItselfOnTheTickAfterItsLastPort) {
    PortSweep sweep;
    EXPECT_TRUE(sweep.take().empty()) << "a cleared sweep yields nothing";
    sweep.begin(2, 0);
    for (int tick = 0; tick < 64; ++tick) sweep.take();
    // Taking the last port does not end the sweep: it stays active with index 1024 until one more
    // take() finds nothing left.
    EXPECT_TRUE(sweep.active);
    EXPECT_EQ(sweep.index, 1024);
    EXPECT_TRUE(sweep.take().empty());
    EXPECT_EQ(fieldsOf(sweep), fieldsOf(PortSweep{}));
    EXPECT_TRUE(sweep.take().empty());
}

TEST(PortSweep, BeginAndClearReplaceASweepUnderWay) {
    PortSweep sweep;
    sweep.begin(1, 0);
    sweep.take();
    sweep.begin(2, 0);
    // Index 0 shows that the progress of the replaced sweep is not carried over.
    EXPECT_EQ(fieldsOf(sweep), std::tuple(true, 16405, 25019, 0)) << "restarts from its first port";
    sweep.take();
    sweep.clear();
    EXPECT_EQ(fieldsOf(sweep), fieldsOf(PortSweep{}));
}

TEST(PortSweep, DrawsAFreshSeedForEverySweepWithoutOne) {
    PortSweep first;
    PortSweep second;
    first.begin(1, std::nullopt);
    second.begin(1, std::nullopt);
    // Equal offsets and strides from two 64-bit draws: about one chance in 2^31.
    EXPECT_NE(fieldsOf(first), fieldsOf(second));
    // The seeds are random here, so only the rule that keeps ports from repeating can be checked:
    // the stride shares no factor with 64512.
    for (const auto* sweep : {&first, &second}) {
        EXPECT_TRUE(sweep->active);
        EXPECT_EQ(sweep->stride % 2, 1);
        EXPECT_NE(sweep->stride % 3, 0);
        EXPECT_NE(sweep->stride % 7, 0);
    }
}

}  // namespace
}  // namespace vantely
