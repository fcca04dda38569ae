// The host's control reconnection pacing: the attempt counter survives quick
// failures and is reset only by a connection that stayed up for a minute.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "VantelyAccessClient/Relay/RelayHostControlBackoff.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

// The cases are set relative to this threshold, so they probe both sides of it whatever its value.
constexpr auto steadyUptime = RelayChannelTimings::controlSteadyUptime;

// One uptime for the connection that follows two quick failures, with the counter expected once it
// ends and the delay handed out next.
struct UptimeCase {
    std::chrono::seconds uptime;
    std::int64_t attemptAfter;
    std::chrono::seconds delay;
};

class ControlBackoffUptime : public ::testing::TestWithParam<UptimeCase> {};

TEST_P(ControlBackoffUptime, ResetsOnlyAfterAMinuteUp) {
    RelayHostControlBackoff backoff;
    // Two quick failures: 1 s, then 2 s.
    EXPECT_EQ(backoff.nextDelay(1.0), 1s);
    backoff.connectionEnded(0s);
    EXPECT_EQ(backoff.nextDelay(1.0), 2s);
    // The counter goes up with each delay handed out, so two calls leave it at 2; ending a
    // connection after 0 s took nothing off.
    ASSERT_EQ(backoff.attempt(), 2);

    backoff.connectionEnded(GetParam().uptime);
    // Read before the next delay is asked for, because that call advances the counter again.
    EXPECT_EQ(backoff.attempt(), GetParam().attemptAfter);
    EXPECT_EQ(backoff.nextDelay(1.0), GetParam().delay);
}

// One second short of the threshold keeps attempt 2 and gives 4 s; exactly the threshold already
// resets to 0 and gives 1 s.
INSTANTIATE_TEST_SUITE_P(Uptimes, ControlBackoffUptime,
                         ::testing::Values(UptimeCase{0s, 2, 4s}, UptimeCase{steadyUptime - 1s, 2, 4s},
                                           UptimeCase{steadyUptime, 0, 1s}, UptimeCase{3600s, 0, 1s}));

TEST(ControlBackoff, KeepsBackingOffToTheLongestDelayWhileConnectionsFailQuickly) {
    RelayHostControlBackoff backoff;
    std::vector<std::chrono::seconds> delays;
    for (int pass = 0; pass < 7; ++pass) {
        delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(backoff.nextDelay(1.0)));
        backoff.connectionEnded(steadyUptime - 1s);
    }
    // Doubling would make the sixth delay 32 s; it is cut to 30 s and stays there.
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
}

}  // namespace
}  // namespace vantely
