/*
 * Feeds sends and acknowledgements with made-up times into the flow control and checks the window
 * limit, rate and round-trip estimates that result. A send records the end of its bytes, the
 * offset acknowledged so far, the time and whether it was saturated; a later acknowledgement turns
 * covered flights into samples. The last tests check the metrics of a fresh stream and their JSON
 * form.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferFlowControl.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferMetrics.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStreamState.hpp"
#include "tests/VantelyAccessClient/Transport/TraversalMetricsTesting.hpp"

namespace vantely {
namespace {

/// What a new or closed stream reports.
using testing::freshMetrics;

using namespace std::chrono_literals;
using Flow = TraversalFlowControl;
// Zero point for the times below. Each time is passed in as an argument, so no test sleeps or
// depends on the machine's speed.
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
        // This flight ends 1000 bytes past the acknowledgement and stays open, so even 200000
        // delivered bytes yield no rate. The round trip of 10 ms is still measured in each case.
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
        // 4 MiB in 2 ms is about 2 GB/s, which asks for far more than the largest window. The
        // limit starts at 1048576, doubles to 2097152 and 4194304, and then stays there.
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
    // No send here was saturated or had 16384 bytes outstanding, so there is no reference to wait
    // from and the first acknowledgement already shrinks the window.
    flow.acknowledge(128000, start + 10s);
    EXPECT_EQ(flow.limit(), Flow::smallestLimit);
}

TEST(TraversalFlowControl, AfterAFullSendAShrinkWaitsTwoMinimumRoundTrips) {
    // The reference is the first saturated send, or, when no send was
    // saturated, the first with 16384 or more bytes outstanding.
    for (bool saturated : {true, false}) {
        Flow flow;
        // 128000 bytes per 10 ms round trip: a target of (2 x 10 ms + 20 ms) x 12.8 MB/s + 64 KiB.
        constexpr std::int64_t target = 577536;
        flow.recordSend(128000, 0, start, saturated);
        flow.acknowledge(128000, start + 10ms);
        ASSERT_EQ(flow.rate(), 12.8e6) << saturated;
        // The target is 0.04 s x 12800000 + 65536 = 577536, already below the initial 1048576. The
        // shrink has to wait 2 x 10 ms after the reference at start, and only 10 ms have passed;
        // the next acknowledgement, at 30 ms, lets it through.
        EXPECT_EQ(flow.limit(), Flow::initialLimit) << "10 ms after the reference, saturated " << saturated;
        flow.recordSend(256000, 128000, start + 20ms, saturated);
        flow.acknowledge(256000, start + 30ms);
        EXPECT_EQ(flow.limit(), target) << "30 ms after the reference, saturated " << saturated;
    }
}

TEST(TraversalFlowControl, RateSamplesExpireAfterTwoSeconds) {
    // The first sample arrives at 10 ms, so at 2010 ms it is exactly 2 s old and still counts, and
    // the rate is the larger of the two samples. One nanosecond later only the second is left:
    // 20000 bytes in 20 ms, or 1 MB/s.
    const struct {
        const char* name;
        Flow::Instant laterSample;
        double rate;
    } cases[] = {
        {"exactly 2 s later the faster sample still counts", start + 2010ms, 2e6},
        {"past 2 s it has expired", start + 2010ms + 1ns, 1e6},
    };
    for (const auto& c : cases) {
        Flow flow;
        flow.recordSend(20000, 0, start, true);
        flow.acknowledge(20000, start + 10ms);  // 2 MB/s
        ASSERT_EQ(flow.rate(), 2e6) << c.name;
        flow.recordSend(40000, 20000, c.laterSample - 20ms, true);
        flow.acknowledge(40000, c.laterSample);  // 1 MB/s, saturated: accepted though lower
        EXPECT_EQ(flow.rate(), c.rate) << c.name;
    }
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
    // Estimates without a value are left out of the JSON, not written as null.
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
