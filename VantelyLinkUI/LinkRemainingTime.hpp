#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantely {

/// How a time that runs out is worded: the text key and the count it takes,
/// in the largest whole unit of what remains ("in 9 minutes" for 9 minutes
/// 59 seconds), "now" once nothing remains. Wall-clock dates, shown only.
struct LinkRemainingTime {
    std::string key;
    std::int64_t count = 0;

    static LinkRemainingTime until(std::chrono::system_clock::time_point deadline,
                                   std::chrono::system_clock::time_point now);

    /// The remaining time as a timer shows it: "9:59", "1:02:03", "0:00"
    /// once past, to the whole second.
    static std::string timer(std::chrono::system_clock::time_point deadline,
                             std::chrono::system_clock::time_point now);

    friend bool operator==(const LinkRemainingTime&, const LinkRemainingTime&) = default;
};

}  // namespace vantely
