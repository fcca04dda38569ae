/*
 * Checks the sample statistics as plain functions, without a model or a bench. measuredSamples
 * drops what cannot be a measurement and sorts the rest, and median and percentile95 are then
 * computed from that sorted list, giving nullopt when it is empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "VantelyLinkUI/NetworkBenchmarkStatistics.hpp"

namespace vantely {
namespace {

struct NetworkBenchmarkStatisticsCase {
    const char* name;
    std::vector<double> values;
    std::vector<double> measured;
    std::optional<double> median;
    std::optional<double> percentile95;
};

// Holds 1 to n in order, so the value at index i is i + 1 and an expected value shows which index
// was picked.
std::vector<double> networkBenchmarkOneTo(int n) {
    std::vector<double> values;
    for (int i = 1; i <= n; ++i) values.push_back(i);
    return values;
}

TEST(NetworkBenchmarkModelStatisticsTests, SamplesMedianAndPercentile) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double largest = std::numeric_limits<double>::max();
    // NaN, infinities and negative values are dropped, but 0 stays: {3, nan, -1, infinity, 0}
    // becomes {0, 3}, with median 1.5. For two largest doubles, adding before halving would
    // overflow to infinity.
    const NetworkBenchmarkStatisticsCase cases[] = {
        {"empty", {}, {}, std::nullopt, std::nullopt},
        {"only unmeasurable", {nan, -infinity, infinity, -0.5}, {}, std::nullopt, std::nullopt},
        {"dropped and sorted", {3, nan, -1, infinity, 0}, {0, 3}, 1.5, 3},
        {"odd", {3, 1, 2}, {1, 2, 3}, 2, 3},
        {"even", {4, 3, 2, 1}, {1, 2, 3, 4}, 2.5, 4},
        {"halved before adding", {largest, largest}, {largest, largest}, largest, largest},
        {"19 values: the largest", networkBenchmarkOneTo(19), networkBenchmarkOneTo(19), 10, 19},
        {"20 values: index 18", networkBenchmarkOneTo(20), networkBenchmarkOneTo(20), 10.5, 19},
        {"21 values: index 19", networkBenchmarkOneTo(21), networkBenchmarkOneTo(21), 11, 20},
        {"100 values: index 94", networkBenchmarkOneTo(100), networkBenchmarkOneTo(100), 50.5, 95},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto measured = measuredSamples(test.values);
        EXPECT_EQ(measured, test.measured);
        EXPECT_EQ(median(measured), test.median);
        EXPECT_EQ(percentile95(measured), test.percentile95);
    }
}

TEST(NetworkBenchmarkModelStatisticsTests, BothZerosStay) {
    // Negative zero does not compare less than zero, so it is not dropped as negative.
    const auto measured = measuredSamples({-0.0, 0.0, -0.0});
    ASSERT_EQ(measured.size(), 3u);
}

TEST(NetworkBenchmarkModelStatisticsTests, ThePercentileIndexIsTheCeilingOfNineteenTwentieths) {
    for (int n = 20; n <= 1000; ++n) {
        const auto values = networkBenchmarkOneTo(n);
        // Adding 19 before the integer division rounds up without floating point. For n = 21, 418
        // / 20 is 20, minus 1 gives index 19, which holds the value 20.
        const int index = (19 * n + 19) / 20 - 1;
        ASSERT_EQ(percentile95(values), values[static_cast<std::size_t>(index)]) << n;
    }
}

}  // namespace
}  // namespace vantely
