#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Platform/Core/Enumeration.hpp"

// What the viewer's diagnostic records share: their time stamp and their
// counters, bounded so that every JSON reader takes them exactly.

namespace vantely::diagnostic_records {

/// 2^53 − 1, the largest integer every JSON reader keeps exactly.
inline constexpr std::int64_t maximumCounterValue = 9'007'199'254'740'991;

/// Counters keyed by their case names.
using NamedCounters = std::map<std::string, std::int64_t, std::less<>>;

/// Seconds since 1 January 1970 UTC, with fraction. Whole seconds and the
/// fraction are converted apart: today's nanosecond count lies past 2^53, so
/// converting it in one step rounds even a time of exactly x.25 seconds.
inline double secondsSinceEpoch(std::chrono::system_clock::time_point time) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(time);
    const std::chrono::duration<double> fraction = time - whole;
    return static_cast<double>(whole.time_since_epoch().count()) + fraction.count();
}

/// Each counter under its case name, clamped to 0...2^53 − 1.
template <NamedEnum Counter>
NamedCounters countersByName(const std::map<Counter, std::int64_t>& counters) {
    NamedCounters named;
    for (const auto& [counter, value] : counters)
        named.emplace(caseName(counter), std::clamp<std::int64_t>(value, 0, maximumCounterValue));
    return named;
}

}  // namespace vantely::diagnostic_records
