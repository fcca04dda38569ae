/*
 * Checks the clock that pairs a continuous instant with a wall time in seconds, over given
 * sources, live and virtual. One read returns both values, while sleeping follows the continuous
 * clock alone. The conversion of a wall time to whole seconds is tested at the edges of its range.
 * Sleeping tests wait for the sleeper to register before they move the virtual time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::ContinuousInstant;

TEST(HostAccessClock, ReadsBothClocksAndSleepsUntilAnInstant) {
    runtime::testing::TestLoop loop;
    runtime::VirtualClock virtualClock;
    // The wall source is a constant, so the advance below moves only the instant.
    auto clock = HostAccessClock::over(virtualClock.clock(), [] { return 1'700'000'000.5; });
    virtualClock.advance(3s);
    auto now = clock.read();
    EXPECT_EQ(now.instant, runtime::ContinuousInstant(3s));
    EXPECT_EQ(now.wallTime, 1'700'000'000.5);

    auto sleeping =
        runtime::spawn(loop.executor(), [clock]() { return clock.sleepUntil(runtime::ContinuousInstant(8s)); });
    // Without this wait the deadline could be read, or the time moved, before the task had begun
    // to sleep.
    runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; });
    EXPECT_EQ(virtualClock.nextDeadline(), runtime::ContinuousInstant(8s));
    // 3 s + 5 s lands exactly on the 8 s deadline, which is enough to wake the sleeper.
    virtualClock.advance(5s);
    loop.wait(sleeping);

    auto cancelled =
        runtime::spawn(loop.executor(), [clock]() { return clock.sleepUntil(runtime::ContinuousInstant(60s)); });
    // The clock stands at 8 s and is not moved again, so only the cancel can end this sleep.
    runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; });
    cancelled.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, cancelled));
}

TEST(HostAccessClock, TheLiveClockTellsTheContinuousAndTheWallClock) {
    auto before = runtime::ContinuousClock::now();
    auto wallBefore = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto now = HostAccessClock::live().read();
    EXPECT_GE(now.instant, before);
    EXPECT_GE(now.wallTime, wallBefore);
    runtime::testing::TestLoop loop;
    auto clock = HostAccessClock::live();
    // The deadline has already passed, so the sleep must return for the loop to finish.
    loop.run([clock]() { return clock.sleepUntil(runtime::ContinuousClock::now() - 1s); });
}

TEST(HostAccessTime, TellsWholeSecondsAndWhetherTheyFitSignedTimes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double wallTime;
        std::int64_t wholeSeconds;
        bool fitsMessages;
    };
    // Fractions are cut toward zero: -1.5 gives -1, which is told but does not fit because it is
    // negative. The two large values are neighbouring doubles, 1024 and 2048 below 2^63. The lower
    // is the last one accepted, and the upper gives 0 like NaN and infinity.
    for (const auto& [wallTime, wholeSeconds, fitsMessages] :
         {Case{1'700'000'000.9, 1'700'000'000, true}, Case{0.0, 0, true}, Case{-1.5, -1, false},
          Case{9223372036854774784.0, 0, false}, Case{9223372036854773760.0, 9223372036854773760, true},
          Case{nan, 0, false}, Case{std::numeric_limits<double>::infinity(), 0, false}}) {
        HostAccessTime time{ContinuousInstant{}, wallTime};
        EXPECT_EQ(time.wholeSeconds(), wholeSeconds) << wallTime;
        EXPECT_EQ(time.hasMessageWallTime(), fitsMessages) << wallTime;
    }
}

TEST(VirtualHostAccessClock, MovesBothClocksUnlessTheWallIsShifted) {
    VirtualHostAccessClock clocks(1'700'000'000.0);
    auto clock = clocks.clock();
    EXPECT_EQ(clock.read().instant, ContinuousInstant{});
    EXPECT_EQ(clock.read().wallTime, 1'700'000'000.0);

    clocks.advance(90s);
    EXPECT_EQ(clock.read().instant, ContinuousInstant(90s));
    EXPECT_EQ(clock.read().wallTime, 1'700'000'090.0);

    // Shifts add up: -6 + 2.5 = -3.5, so the wall reads 090 - 3.5 = 086.5 while the instant stays
    // at 90 s.
    clocks.shiftWallClock(-6.0);
    clocks.shiftWallClock(2.5);
    EXPECT_EQ(clock.read().instant, ContinuousInstant(90s));
    EXPECT_EQ(clock.read().wallTime, 1'700'000'086.5);

    clocks.shiftWallClock(std::nan(""));
    EXPECT_TRUE(std::isnan(clock.read().wallTime));
    // Adding to a NaN shift would stay NaN. Setting replaces the sum, which brings the wall time
    // back.
    clocks.setWallClockShift(0);
    EXPECT_EQ(clocks.now().wallTime, 1'700'000'090.0);
}

TEST(VirtualHostAccessClock, SleepsOnTheVirtualContinuousClock) {
    runtime::testing::TestLoop loop;
    VirtualHostAccessClock clocks(1'700'000'000.0);
    auto clock = clocks.clock();
    auto sleeping = runtime::spawn(loop.executor(), [clock] { return clock.sleepUntil(ContinuousInstant(30s)); });
    runtime::testing::waitUntil([&] { return clocks.continuous().sleeperCount() == 1; });
    clocks.advance(30s);
    loop.wait(sleeping);
}

}  // namespace
}  // namespace vantely
