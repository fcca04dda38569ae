// How long a slot whose whole chain refused waits before it tries again.

#include <gtest/gtest.h>

#include <cmath>

#include "PortMappingEngine/MappingCoordinatorTimings.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

using namespace testing;
using Seconds = std::chrono::duration<double>;

// Draws run from 0 to 2^53 inclusive, each exactly representable as a double, so both ends of the
// range are reached exactly and the midpoint gives 1.0.
TEST(CoordinatorRetryJitter, SpansTheClosedRangeInFiftyThreeBits) {
    EXPECT_EQ(retryJitterDrawLimit, std::uint64_t{1} << 53);
    EXPECT_EQ(retryJitterFactor(0), mappingTimings::retryJitterLowest);
    EXPECT_EQ(retryJitterFactor(retryJitterDrawLimit / 2), 1.0);
    EXPECT_EQ(retryJitterFactor(retryJitterDrawLimit), mappingTimings::retryJitterHighest);
    const auto live = MappingCoordinatorEnvironment::live();
    // The live draw varies from call to call, so only its range can be checked.
    for (int draw = 0; draw < 100; ++draw) {
        const double factor = live.jitter();
        EXPECT_GE(factor, mappingTimings::retryJitterLowest);
        EXPECT_LE(factor, mappingTimings::retryJitterHighest);
    }
}

/// A run of all-refused chains: the tuning, the jitter drawn for each retry
/// and the waits that follow.
struct RetrySchedule {
    const char* label;
    MappingConfiguration configuration;
    // One factor for each retry in turn; an empty list leaves the waits unchanged, as the second
    // schedule shows.
    std::vector<double> jitter;
    std::vector<Seconds> waits;

    friend void PrintTo(const RetrySchedule& schedule, std::ostream* out) { *out << schedule.label; }
};

class CoordinatorRetryTest : public CoordinatorTest, public ::testing::WithParamInterface<RetrySchedule> {};

TEST_P(CoordinatorRetryTest, DoublesTheWaitUpToItsCapAndThenAppliesTheJitter) {
    const RetrySchedule& row = GetParam();
    jitter_->script(row.jitter);
    startCoordinator({}, row.configuration);
    auto pcp = pcpProvider();
    pcp->attempts.answerRestWith(failedWith("no answer"));
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    for (std::size_t round = 0; round < row.waits.size(); ++round) {
        EXPECT_EQ(nextObservations(2),
                  (Observations{requested(tcpIntent(), 1), unavailable(tcpIntent(), failedWith("no answer"), 1)}));
        // The slot sleeps at the end of its round, and waking it starts the next request, so the
        // wait has to be read first.
        EXPECT_EQ(Seconds(sleepOnceAsleep()), row.waits[round]) << "retry " << round + 1;
        wakeSleeper();
    }
}

class CoordinatorRetryCountTest : public CoordinatorTest {};

// Exponents run from 0 to the limit and then stay there for two more rounds: 1, 2, 4 seconds and
// so on, ending in three equal waits.
std::vector<Seconds> doublingUntilTheLimit() {
    std::vector<Seconds> waits;
    for (std::int64_t round = 0; round <= mappingTimings::retryDoublingLimit + 2; ++round)
        waits.emplace_back(std::exp2(static_cast<double>(std::min(round, mappingTimings::retryDoublingLimit))));
    return waits;
}

// Doubling from 30 s gives 30, 60, 120, 240, 480, 960 and then 1920, cut to the cap of 1800. The
// jitter comes after the cap, so 1800 times 1.2 may exceed it at 2160, and 1800 times 0.8 is 1440.
// The second schedule has a cap of 1,000,000 s, high enough for the limit on doubling to show.
INSTANTIATE_TEST_SUITE_P(Schedules, CoordinatorRetryTest,
                         ::testing::Values(RetrySchedule{"TheServicesTuning",
                                                         serviceConfiguration(),
                                                         {1.0, 1.2, 0.8, 1.0, 1.0, 1.0, 1.2, 0.8},
                                                         {30s, 72s, 96s, 240s, 480s, 960s, 2160s, 1440s}},
                                           RetrySchedule{"DoublingStopsAtItsLimit",
                                                         MappingConfiguration{1800, 60s, 1s, 1'000'000s},
                                                         {},
                                                         doublingUntilTheLimit()}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CoordinatorRetryCountTest, StartsAgainAfterAnInstallation) {
    startCoordinator();
    auto pcp = pcpProvider();
    pcp->attempts.script({failedWith("no answer"), failedWith("no answer"), ScriptedProvider::Install{40001}});
    pcp->attempts.answerRestWith(failedWith("no answer"));
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    EXPECT_EQ(sleepOnceAsleep(), 30s);
    wakeSleeper();
    EXPECT_EQ(sleepOnceAsleep(), 60s);
    wakeSleeper();
    // Two refused rounds of two observations each, then the request of the third; the installation
    // comes sixth.
    nextObservations(5);
    const auto observed = nextObservation();
    EXPECT_EQ(observed, installed(tcpIntent(), pcp->installed().at(0)->lease()));
    pcp->installed().at(0)->send({HeldMappingUpdate::Lost{false}});
    // The attempt after the loss is refused as well. Without the restart this third refusal would
    // wait 120 s.
    EXPECT_EQ(sleepOnceAsleep(), 30s);
}

}  // namespace
}  // namespace vantely
