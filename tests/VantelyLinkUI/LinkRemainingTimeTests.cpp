/*
 * Checks a remaining time as words and as a timer, for times from overdue to more than two days.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "VantelyLinkUI/LinkRemainingTime.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

struct RemainingCase {
    const char* name;
    std::chrono::milliseconds left;
    LinkRemainingTime words;
    std::string timer;
};

TEST(LinkRemainingTimeTests, WordsTheLargestWholeUnitLeftAndTimesToTheSecond) {
    // Words drop the smaller units, and a started second counts as whole: 9 min 59 s gives 9
    // minutes, 1 ms gives 0:01. Timer hours run past 24, so 49 h is 49:00:00.
    const RemainingCase cases[] = {
        {"past", -5s, {"relative.now", 0}, "0:00"},
        {"exactly due", 0s, {"relative.now", 0}, "0:00"},
        {"a started second", 1ms, {"relative.second", 1}, "0:01"},
        {"seconds", 42s, {"relative.seconds", 42}, "0:42"},
        {"one minute", 60s, {"relative.minute", 1}, "1:00"},
        {"nine minutes and more", 9min + 59s, {"relative.minutes", 9}, "9:59"},
        {"an hour", 1h + 2min + 3s, {"relative.hour", 1}, "1:02:03"},
        {"hours", 5h, {"relative.hours", 5}, "5:00:00"},
        {"days", 49h, {"relative.days", 2}, "49:00:00"},
    };
    // A fixed time, so no case depends on the real clock.
    const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(LinkRemainingTime::until(now + test.left, now), test.words);
        EXPECT_EQ(LinkRemainingTime::timer(now + test.left, now), test.timer);
    }
}

}  // namespace
}  // namespace vantely
