#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferFlowControl.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferMetrics.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStreamState.hpp"

namespace vantely {
namespace {

/// What a new or closed stream reports.
TraversalBufferMetrics freshMetrics() {
    TraversalBufferMetrics metrics;
    metrics.sendWindowBytes = TraversalFlowControl::initialLimit;
    return metrics;
}

using namespace std::chrono_literals;
using Flow = TraversalFlowControl;
const Flow::Instant start{};

TEST(TraversalFlowControl, AnAcknowledgementThatCoversNoFlightOnlyNotesTheDelivery) {
    Flow flow;
    flow.acknowledge(1000, start + 5ms);
    EXPECT_EQ(flow.limit(), Flow::initialLimit);
    EXPECT_EQ(flow.lastDelivery(), start + 5ms);
    EXPECT_FALSE(flow.minimumRTT());
}

TEST(TraversalFlowControl, AcceptsAFirstUnsaturatedSampleOnlyWhenItEmptiesTheFlightsAndIsLarge) {
    const struct {
        const char* name;
        std::uint64_t delivered;
        bool flightLeft;
        bool accepted;
    } cases[] = {
        {"128000 bytes, no flight left", 128000, false, true},
        {"127999 bytes", 127999, false, false},
        {"a flight left", 200000, true, false},
    };
    for (const auto& c : cases) {
        Flow flow;
        flow.recordSend(c.delivered, 0, start, false);
        if (c.flightLeft) flow.recordSend(c.delivered + 1000, 0, start + 1ms, false);
        flow.acknowledge(c.delivered, start + 10ms);
        EXPECT_EQ(flow.rate().has_value(), c.accepted) << c.name;
        EXPECT_DOUBLE_EQ(*flow.minimumRTT(), 0.01) << c.name;
    }
}

TEST(TraversalFlowControl, GrowsAtMostDoublingAndNeverBeyondTheLargestWindow) {
    Flow flow;
    std::uint64_t end = 0;
    auto now = start;
    for (int round = 0; round < 3; ++round) {
        end += 4 << 20;
        flow.recordSend(end, end - (4 << 20), now, true);
        now += 2ms;
        flow.acknowledge(end, now);
        std::int64_t expected[] = {2097152, 4194304, 4194304};
        EXPECT_EQ(flow.limit(), expected[round]) << "round " << round;
    }
}

TEST(TraversalFlowControl, ShrinksToAtLeastTheSmallestWindowAtOnceBeforeAnyPayload) {
    Flow flow;
    // Never 16384 bytes outstanding at a send; the acknowledgement also covers
    // bytes that were resent and so recorded no flight. A slow path: 13 kB/s.
    flow.recordSend(50, 0, start, false);
    flow.recordSend(100, 0, start + 9990ms, false);
    flow.acknowledge(128000, start + 10s);
    EXPECT_EQ(flow.limit(), Flow::smallestLimit);
}

TEST(TraversalFlowControl, RoundTripsBelowAMillisecondCountAsOne) {
    Flow flow;
    flow.recordSend(100, 0, start, false);
    flow.acknowledge(100, start + 10us);
    EXPECT_DOUBLE_EQ(*flow.minimumRTT(), 0.001);
}

TEST(TraversalBufferMetrics, AFreshStreamReportsTheInitialWindowAndNoEstimates) {
    auto metrics = TraversalByteStreamState(start).metrics();
    EXPECT_EQ(metrics, freshMetrics());
    EXPECT_EQ(coding::encode(metrics).dump(),
              R"({"outstandingBytes":0,"peakOutstandingBytes":0,"peakReceiveBytes":0,"sendWindowBytes":1048576})");
}

TEST(TraversalBufferMetrics, RoundTripsThroughJSON) {
    TraversalBufferMetrics metrics{1, 2, 3, 4, 5.5, 0.25, std::nullopt};
    EXPECT_EQ(coding::decode<TraversalBufferMetrics>(coding::encode(metrics)), metrics);
    EXPECT_THROW(coding::decode<TraversalBufferMetrics>(coding::JSON::parse(R"({"sendWindowBytes":1})")),
                 coding::DecodingError);
}

}  // namespace
}  // namespace vantely
