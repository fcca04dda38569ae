/*
 * Reduces raw samples to summary figures read by index from a sorted list. median and percentile95
 * rely on the ascending order that measuredSamples produces and do not check it.
 */
#include "VantelyLinkUI/NetworkBenchmarkStatistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantely {

std::vector<double> measuredSamples(std::vector<double> values) {
    // NaN must go before the sort, because it breaks the ordering std::sort requires.
    std::erase_if(values, [](double value) { return !std::isfinite(value) || value < 0; });
    std::sort(values.begin(), values.end());
    return values;
}

std::optional<double> median(const std::vector<double>& sorted) {
    const auto n = sorted.size();
    if (n == 0) return std::nullopt;
    if (n % 2 == 1) return sorted[n / 2];
    // Halved before they are added, so two huge values cannot overflow.
    return sorted[n / 2 - 1] / 2 + sorted[n / 2] / 2;
}

std::optional<double> percentile95(const std::vector<double>& sorted) {
    const auto n = sorted.size();
    if (n == 0) return std::nullopt;
    if (n < 20) return sorted[n - 1];
    // For 30 values, 0.95 * 30 = 28.5 rounds up to rank 29, which is index 28.
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
    return sorted[rank - 1];
}

}  // namespace vantely
