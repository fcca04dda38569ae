#pragma once

#include <optional>
#include <vector>

// The summary figures the benchmark screen shows for a list of round-trip
// times in milliseconds.

namespace vantely {

/// The finite, non-negative values (either zero stays) in ascending order.
std::vector<double> measuredSamples(std::vector<double> values);

/// The median of an ascending list: the middle value, or the two middle
/// values each halved and added; none for an empty list.
std::optional<double> median(const std::vector<double>& sorted);

/// The 95th percentile of an ascending list: the largest value below 20
/// values, else the one at index ceil(0.95 n) - 1; none for an empty list.
std::optional<double> percentile95(const std::vector<double>& sorted);

}  // namespace vantely
