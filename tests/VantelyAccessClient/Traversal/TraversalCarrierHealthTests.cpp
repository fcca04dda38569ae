// The carrier's health on given instants: one probe in flight, answers
// matched by token and smoothed, the verdict on a silent peer, and close.

#include <gtest/gtest.h>

#include "VantelyAccessClient/Traversal/TraversalCarrierHealth.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Health = TraversalCarrierHealth;
using RoundTrip = Health::RoundTrip;
constexpr auto silenceLimit = TraversalTimings::carrierSilenceLimit;

// The tests derive every instant from this one and pass it in, so time passes without any waiting.
const Health::Instant start{std::chrono::seconds(100)};

// Nothing means that `nextProbe` returned normally, whether or not it gave out a probe, since the
// probe itself is dropped.
std::optional<PeerTLSError> probeFailure(Health& health, Health::Instant now) {
    return testing::failureCaseOf<PeerTLSError>([&] { health.nextProbe(now); });
}

TEST(TraversalCarrierHealth, KeepsOneProbeInFlightAndSmoothsTheAnsweredRoundTrips) {
    Health health(start);
    auto first = health.nextProbe(start);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 12u);
    // The first probe is still unanswered, so no second one is given out, and that is not an
    // error.
    EXPECT_FALSE(health.nextProbe(start + 500ms));
    EXPECT_EQ(health.recordAnswer(*first, start + 100ms), (RoundTrip{100ms, 1}));

    auto second = health.nextProbe(start + 500ms);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // This round trip took 200ms, from 500 to 700. The smoothed value moves a quarter of the way
    // towards it: 100 + (200 - 100) / 4 = 125.
    EXPECT_EQ(health.recordAnswer(*second, start + 700ms), (RoundTrip{125ms, 2}));
    EXPECT_EQ(health.last, start + 700ms);
    EXPECT_FALSE(health.pending);
}

TEST(TraversalCarrierHealth, AnAnswerWithAnotherTokenChangesNothingAndTheCarrierTimesOutOnTime) {
    Health health(start);
    auto probe = health.nextProbe(start);
    ASSERT_TRUE(probe);
    Bytes other = *probe;
    other[0] ^= 1;
    EXPECT_FALSE(health.recordAnswer(other, start + 10ms));
    // The real answer could still match, since a wrong token does not use up the probe.
    ASSERT_TRUE(health.pending);
    EXPECT_EQ(health.samples, 0);
    // The limit itself already counts as silence: one millisecond less passes.
    EXPECT_EQ(probeFailure(health, start + silenceLimit - 1ms), std::nullopt);
    EXPECT_EQ(probeFailure(health, start + silenceLimit), PeerTLSError::timedOut);
}

TEST(TraversalCarrierHealth, ASilentPeerCountsFromTheLastAnsweredProbe) {
    Health health(start);
    // Created at 0s, probed at 1s and answered at 2s, so the three possible starting points
    // differ; the limit runs from the answer's arrival.
    auto probe = health.nextProbe(start + 1s);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(health.recordAnswer(*probe, start + 2s));
    EXPECT_EQ(probeFailure(health, start + 2s + silenceLimit - 1ms), std::nullopt);
    EXPECT_EQ(probeFailure(health, start + 2s + silenceLimit), PeerTLSError::timedOut);
}

TEST(TraversalCarrierHealth, AClosedHealthRefusesProbesAndMatchesNoAnswer) {
    Health health(start);
    auto probe = health.nextProbe(start);
    ASSERT_TRUE(probe);
    // Closed with the probe in flight, so even its correct token no longer matches.
    health.close();
    EXPECT_FALSE(health.recordAnswer(*probe, start + 1ms));
    EXPECT_EQ(probeFailure(health, start + 1ms), PeerTLSError::closed);
}

}  // namespace
}  // namespace vantely
