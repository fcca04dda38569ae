/*
 * Expresses the time left until a deadline as a counted unit with its text key, or as a running
 * timer. Both forms start from the same rounded seconds, so they agree on when the time is up, and
 * a passed deadline counts as zero.
 */
#include "VantelyLinkUI/LinkRemainingTime.hpp"

#include <cstdio>

namespace vantely {
namespace {

/// Whole seconds left, a started second counting as left.
std::int64_t linkRemainingSeconds(std::chrono::system_clock::time_point deadline,
                                  std::chrono::system_clock::time_point now) {
    if (deadline <= now) return 0;
    // Rounds up, so 59.2 seconds left become 60 and read as one minute.
    return std::chrono::ceil<std::chrono::seconds>(deadline - now).count();
}

}  // namespace

LinkRemainingTime LinkRemainingTime::until(std::chrono::system_clock::time_point deadline,
                                           std::chrono::system_clock::time_point now) {
    const auto seconds = linkRemainingSeconds(deadline, now);
    struct Unit {
        std::int64_t seconds;
        const char* one;
        const char* many;
    };
    static constexpr Unit units[] = {{86400, "relative.day", "relative.days"},
                                     {3600, "relative.hour", "relative.hours"},
                                     {60, "relative.minute", "relative.minutes"},
                                     {1, "relative.second", "relative.seconds"}};
    // Goes from the largest unit down and stops at the first that fits at least once, dropping the
    // rest: 7199 seconds give one hour, not two.
    for (const auto& unit : units) {
        const auto count = seconds / unit.seconds;
        if (count >= 1) return {count == 1 ? unit.one : unit.many, count};
    }
    return {"relative.now", 0};
}

std::string LinkRemainingTime::timer(std::chrono::system_clock::time_point deadline,
                                     std::chrono::system_clock::time_point now) {
    const auto seconds = linkRemainingSeconds(deadline, now);
    const auto hours = seconds / 3600;
    // Minutes beyond full hours: 3725 seconds give 1:02:05, and 125 seconds give 2:05.
    const auto minutes = seconds / 60 % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace vantely
