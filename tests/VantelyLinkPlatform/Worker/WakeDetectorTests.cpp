// The wake detector over a virtual clock and a scripted suspended time: one
// wake per growth of more than a second between two readings.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkPlatform/Worker/WakeDetector.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;

TEST(WakeDetector, CountsOneWakePerGrowthOfMoreThanASecond) {
    TestLoop loop;
    runtime::VirtualClock clock;
    std::atomic<std::int64_t> suspendedMilliseconds{0};
    std::atomic<int> wakes{0};
    auto watching = runtime::spawn(
        loop.executor(),
        WakeDetector::watch(
            clock.clock(), [&] { return std::chrono::milliseconds(suspendedMilliseconds.load()); }, [&] { ++wakes; }));
    // Each row: the suspended time at the next reading, and the wakes counted by then.
    const std::vector<std::pair<std::int64_t, int>> readings{{0, 0},    {1000, 0}, {5000, 1},  {5000, 1},
                                                             {5500, 1}, {7000, 2}, {60'000, 3}};
    for (const auto& [suspended, expected] : readings) {
        waitUntil([&] { return clock.sleeperCount() == 1; }, "the detector waiting");
        suspendedMilliseconds = suspended;
        clock.advance(WakeDetector::interval);
        waitUntil([&] { return wakes.load() == expected && clock.sleeperCount() == 1; }, "the reading taken");
        EXPECT_EQ(wakes.load(), expected) << suspended;
    }
    watching.cancel();
    loop.run(watching.join());
}

}  // namespace
}  // namespace vantely::testing
