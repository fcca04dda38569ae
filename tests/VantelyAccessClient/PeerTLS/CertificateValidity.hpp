#pragma once

#include <chrono>

namespace vantely::testing {

/// 23:59:59 UTC on the last day of 2026: the validity crosses into the next year.
inline const std::chrono::system_clock::time_point yearsEnd =
    std::chrono::sys_days{std::chrono::year{2026} / std::chrono::December / 31} + std::chrono::hours{23} +
    std::chrono::minutes{59} + std::chrono::seconds{59};

}  // namespace vantely::testing
