/*
 * Pins down the timing and value types the PCP core is built on: how long to wait between
 * attempts, how durations are clamped, how a protocol prints, and when a router's epoch betrays
 * lost state. Most tests are tables of labelled rows run through one loop, so a new case is a new
 * row. Time is virtual: instants come from at() and waits are computed, never slept. Randomness
 * comes from a seeded source, apart from one range check that also exercises the system generator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "PCPCore/EpochTracker.hpp"
#include "PCPCore/PCPConfiguration.hpp"

#include "tests/PCPCore/PCPTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::SeededRandom;

// Out-of-range arguments are pulled into range instead of being rejected. A maximum below the
// initial wait is raised to it, so (5s, 1s) becomes (5s, 5s). A finite jitter of 2 stops at 0.5,
// but infinity and NaN count as no jitter.
TEST(RetransmissionPolicy, ClampsItsArguments) {
    const struct {
        const char* label;
        RetransmissionPolicy given;
        RetransmissionPolicy::Duration initial, maximum;
        double jitter;
        int attempts;
    } cases[] = {
        {"all too small or large", RetransmissionPolicy(1ms, 0s, 2, 0), 10ms, 10ms, 0.5, 1},
        {"negative jitter", RetransmissionPolicy(1s, 2s, -0.3, 3), 1s, 2s, 0, 3},
        {"jitter not a number", RetransmissionPolicy(1s, 2s, std::nan(""), 3), 1s, 2s, 0, 3},
        {"infinite jitter", RetransmissionPolicy(1s, 2s, std::numeric_limits<double>::infinity(), 3), 1s, 2s, 0, 3},
        {"maximum below initial", RetransmissionPolicy(5s, 1s, 0.2, 2), 5s, 5s, 0.2, 2},
        {"pcp", RetransmissionPolicy::pcp(), 3s, 1024s, 0.1, 4},
        {"natPMP", RetransmissionPolicy::natPMP(), 250ms, 64s, 0, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.given.initial(), c.initial) << c.label;
        EXPECT_EQ(c.given.maximum(), c.maximum) << c.label;
        EXPECT_EQ(c.given.jitter(), c.jitter) << c.label;
        EXPECT_EQ(c.given.maximumAttempts(), c.attempts) << c.label;
    }
    // Two policies built by different routes must collapse into one entry, which needs equality
    // and hash to agree.
    std::unordered_set<RetransmissionPolicy> policies{RetransmissionPolicy::pcp(),
                                                      RetransmissionPolicy(3s, 1024s, 0.1, 4)};
    EXPECT_EQ(policies.size(), 1u);
}

// Attempt n waits the initial time doubled n - 1 times, then capped: PCP attempt 9 gives 3 * 256 =
// 768 s, and attempt 10 would give 1536 s but stops at 1024 s. Attempts below 1 count as the
// first, and attempt 10000 must not overflow the doubling.
TEST(RetransmissionPolicy, DoublesItsWaitUpToTheMaximumWithinTheJitter) {
    SeededRandom random;
    const struct {
        int attempt;
        double natPMPSeconds, pcpSeconds;
    } cases[] = {{-3, 0.25, 3},   {0, 0.25, 3},  {1, 0.25, 3},    {2, 0.5, 6},      {3, 1, 12},
                 {4, 2, 24},      {5, 4, 48},    {9, 64, 768},    {10, 64, 1024},   {11, 64, 1024},
                 {10000, 64, 1024}};
    for (const auto& c : cases) {
        int draws = random.draws();
        EXPECT_EQ(RetransmissionPolicy::natPMP().delay(c.attempt, random),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(c.natPMPSeconds)))
            << c.attempt;
        // A draw here would shift the random sequence for whatever uses the generator next.
        EXPECT_EQ(random.draws(), draws) << "no jitter, no draw";
        for (int repeat = 0; repeat < 50; ++repeat) {
            auto wait = std::chrono::duration<double>(RetransmissionPolicy::pcp().delay(c.attempt, random)).count();
            // The band is taken around the capped wait, so at 1024 s a jittered wait may reach
            // 1126.4 s.
            EXPECT_GE(wait, c.pcpSeconds * 0.9) << c.attempt;
            EXPECT_LE(wait, c.pcpSeconds * 1.1) << c.attempt;
        }
    }
}

// 0.25 s doubled over nine attempts sums to 0.25 * (2^9 - 1) = 127.75 s. The comparison can be
// exact because NAT-PMP has no jitter.
TEST(RetransmissionPolicy, NineNATPMPWaitsTakeExactlyTheRFCsTime) {
    SeededRandom random;
    std::chrono::nanoseconds total{};
    for (int attempt = 1; attempt <= RetransmissionPolicy::natPMP().maximumAttempts(); ++attempt)
        total += RetransmissionPolicy::natPMP().delay(attempt, random);
    EXPECT_EQ(total, 127750ms);
}

TEST(RandomGenerator, DrawsWithinTheClosedRange) {
    SystemRandomGenerator system;
    SeededRandom seeded(7);
    for (RandomGenerator* random : {static_cast<RandomGenerator*>(&system), static_cast<RandomGenerator*>(&seeded)})
        for (int i = 0; i < 1000; ++i) {
            auto drawn = random->uniform(0.9, 1.1);
            EXPECT_GE(drawn, 0.9);
            EXPECT_LE(drawn, 1.1);
        }
    EXPECT_EQ(SeededRandom(7).next(), SeededRandom(7).next());
}

// The four durations have lower bounds of 60 s, 1 s, 0 s and 1 s, in argument order; a negative
// window becomes zero.
TEST(PCPConfiguration, ClampsItsDurations) {
    auto policy = RetransmissionPolicy::pcp();
    PCPConfiguration clamped(WireProtocol::natPMP(), false, policy, policy, 30s, 0s, -5s, 0s);
    EXPECT_EQ(clamped.maximumLifetime(), 60s);
    EXPECT_EQ(clamped.maximumErrorWait(), 1s);
    EXPECT_EQ(clamped.restartRenewalWindow(), 0s);
    EXPECT_EQ(clamped.restartCooldown(), 1s);
    EXPECT_EQ(clamped.firstProtocol(), WireProtocol::natPMP());
    EXPECT_FALSE(clamped.allowsNATPMP());
    auto pool = testing::configuration();
    EXPECT_EQ(pool.maximumLifetime(), 86400s);
    EXPECT_EQ(pool.retransmission(WireProtocol::natPMP()), RetransmissionPolicy::natPMP());
    EXPECT_EQ(pool.retransmission(WireProtocol::pcp(PCPVersion::v1)), RetransmissionPolicy::pcp());
    // The two pool configurations are equal and share an entry, leaving the clamped one as the
    // second.
    std::unordered_set<PCPConfiguration> configurations{pool, testing::configuration(), clamped};
    EXPECT_EQ(configurations.size(), 2u);
}

TEST(WireProtocol, PrintsItsProtocolAndVersion) {
    EXPECT_EQ(WireProtocol::pcp(PCPVersion::v1).description(), "PCP v1");
    EXPECT_EQ(WireProtocol::pcp(PCPVersion::v2).description(), "PCP v2");
    EXPECT_EQ(WireProtocol::natPMP().description(), "NAT-PMP");
    EXPECT_NE(WireProtocol::pcp(PCPVersion::v1), WireProtocol::pcp(PCPVersion::v2));
    std::unordered_set<WireProtocol> wires{WireProtocol::natPMP(), WireProtocol::pcp(PCPVersion::v1),
                                           WireProtocol::pcp(PCPVersion::v1)};
    EXPECT_EQ(wires.size(), 2u);
}

// PCP allows 2 s plus a sixteenth of drift either way: 16 epoch seconds less a sixteenth is 15,
// which exceeds 12.9 + 2 but not 13 + 2. NAT-PMP sets just a lower bound, seven eighths of the
// elapsed time less 2 s: 1000 + 70 - 2 = 1068 passes after 80 s, 1067 does not.
TEST(EpochTracker, JudgesEachEpochAgainstTheLastRecorded) {
    using Rule = EpochTracker::Rule;
    const struct {
        const char* label;
        Rule rule;
        std::uint32_t lastEpoch;
        std::uint32_t epoch;
        std::chrono::nanoseconds elapsed;
        bool lost;
        // A tolerated step back under PCP leaves the higher epoch in place, so 99 after 100 keeps
        // 100. A loss makes the new epoch the baseline.
        std::uint32_t recorded;
    } cases[] = {
        {"one second back is kept", Rule::pcp, 100, 99, 1s, false, 100},
        {"one second back two seconds later is kept", Rule::pcp, 100, 99, 2s, false, 100},
        {"a server restarted one second into its epoch, six seconds later", Rule::pcp, 1, 0, 6s, true, 0},
        {"two seconds back", Rule::pcp, 100, 98, 1s, true, 98},
        {"same epoch two seconds later", Rule::pcp, 100, 100, 2s, false, 100},
        {"same epoch three seconds later", Rule::pcp, 100, 100, 3s, true, 100},
        {"fast: 16 in 12.9 s", Rule::pcp, 0, 16, 12900ms, true, 16},
        {"16 in 13 s", Rule::pcp, 0, 16, 13s, false, 16},
        {"100 in 100 s", Rule::pcp, 100, 200, 100s, false, 200},
        {"slow: 50 in 100 s", Rule::pcp, 100, 150, 100s, true, 150},
        {"fast: 200 in 100 s", Rule::pcp, 100, 300, 100s, true, 300},
        {"nothing goes back from 0", Rule::pcp, 0, 0, 0s, false, 0},
        {"the router's clock ran through two hours of sleep", Rule::pcp, 5000, 12200, 2h, false, 12200},
        {"NAT-PMP: 67 in 80 s", Rule::natPMP, 1000, 1067, 80s, true, 1067},
        {"NAT-PMP: 68 in 80 s", Rule::natPMP, 1000, 1068, 80s, false, 1068},
        {"NAT-PMP: the largest epoch", Rule::natPMP, 0xfffffff0, 0xffffffff, 10s, false, 0xffffffff},
        {"NAT-PMP: a reboot", Rule::natPMP, 0xfffffff0, 3, 10s, true, 3},
        {"an earlier reception counts as no time", Rule::natPMP, 1000, 998, -50s, false, 998},
    };
    for (const auto& c : cases) {
        EpochTracker tracker(c.rule);
        // The first epoch has nothing to be judged against, so it sets the baseline and reports no
        // loss.
        EXPECT_FALSE(tracker.observe(c.lastEpoch, at(0s))) << c.label;
        EXPECT_EQ(tracker.observe(c.epoch, at(c.elapsed)), c.lost) << c.label;
        ASSERT_TRUE(tracker.last()) << c.label;
        EXPECT_EQ(tracker.last()->epoch, c.recorded) << c.label;
    }
}

}  // namespace
}  // namespace vantely
