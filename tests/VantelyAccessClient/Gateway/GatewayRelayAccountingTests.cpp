/*
 * Drives a GatewayRelayPump with made-up instants, so waits are exact and no test sleeps. The pump
 * goes from Idle to Reading with beginRead, to Writing with completeRead and back to Idle with
 * finish, adding to its stored metrics on the way. snapshot combines those metrics with the
 * operation still in progress, while recordTransportSample keeps the buffer figures of a transport
 * apart from the pump. The calls have to come in that order, because a wait is measured from the
 * instant held in the current state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "VantelyAccessClient/Gateway/GatewayRelayAccounting.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::ContinuousInstant;

// Tests preload counters at or near this ceiling to see them stop there; going past it would be
// signed overflow, which is undefined.
constexpr std::int64_t counterLimit = std::numeric_limits<std::int64_t>::max();
// An hour above the clock's zero, so the case that goes back five seconds still has a positive
// instant.
const ContinuousInstant origin{std::chrono::hours(1)};
constexpr auto longestWait = GatewayTimings::longestMeasuredInterval;
constexpr std::int64_t longestWaitMicroseconds = std::chrono::microseconds(longestWait).count();

TEST(GatewayRelayAccounting, WaitsAreWholeMicrosecondsOfAtMostOneDay) {
    struct Case {
        const char* label;
        runtime::ContinuousClock::duration elapsed;
        std::int64_t microseconds;
    };
    // A negative interval gives 0, and fractions are cut off, not rounded: 1500 ns gives 1, and 3
    // s + 250 us + 7 ns gives 3,000,250.
    for (const auto& [label, elapsed, microseconds] : {
             Case{"backwards", -5s, 0},
             Case{"none", 0ns, 0},
             Case{"below a microsecond", 999ns, 0},
             Case{"truncated", 1500ns, 1},
             Case{"seconds and a fraction", 3s + 250us + 7ns, 3'000'250},
             Case{"exactly the longest", longestWait, longestWaitMicroseconds},
             Case{"six hours beyond", longestWait + 6h, longestWaitMicroseconds},
         })
        EXPECT_EQ(relayMicroseconds(origin, origin + elapsed), microseconds) << label;
}

TEST(GatewayRelayAccounting, AChunkIsCountedFromItsReadToItsWrite) {
    GatewayRelayPump pump;
    pump.beginRead(origin);
    EXPECT_EQ(pump.operation, GatewayRelayPump::Operation(GatewayRelayPump::Reading{origin}));
    // One instant ends the read and begins the write, so the two waits adjoin: 3 ms of reading,
    // then 5 - 3 = 2 ms of writing.
    pump.completeRead(4096, origin + 3ms);
    EXPECT_EQ(pump.operation, GatewayRelayPump::Operation(GatewayRelayPump::Writing{origin + 3ms, 4096}));
    // The byte count comes from the Writing state; false says that the write did not fail.
    pump.finish(origin + 5ms, false);
    EXPECT_EQ(pump.operation, GatewayRelayPump::Operation(GatewayRelayPump::Idle{}));

    // Fields not set below keep their defaults, so comparing the whole also catches a counter that
    // moved without cause, such as a failure count.
    GatewayTransportMetrics::Direction expected;
    expected.readCalls = 1;
    expected.writeCalls = 1;
    expected.readBytes = 4096;
    expected.writtenBytes = 4096;
    expected.largestReadBytes = 4096;
    expected.readWaitMicroseconds = 3000;
    expected.maximumReadWaitMicroseconds = 3000;
    expected.writeWaitMicroseconds = 2000;
    expected.maximumWriteWaitMicroseconds = 2000;
    EXPECT_EQ(pump.metrics, expected);
}

TEST(GatewayRelayAccounting, AnEndOrAFailureCountsOnTheOperationItEnded) {
    using Direction = GatewayTransportMetrics::Direction;
    struct Case {
        const char* label;
        /// What ends the read begun at `origin`, four milliseconds later.
        void (*ending)(GatewayRelayPump&);
        Direction expected;
    };
    // Reading 0 bytes is a finished call with a wait but no data, so the pump returns to Idle
    // without beginning a write.
    Direction endOfStream;
    endOfStream.readCalls = 1;
    endOfStream.readWaitMicroseconds = endOfStream.maximumReadWaitMicroseconds = 4000;
    Direction failedRead = endOfStream;
    failedRead.readFailures = 1;
    // The read completes at `origin` itself and waits 0, so the 4 ms belong to the write. The 100
    // bytes count as read, but not as written.
    Direction failedWrite;
    failedWrite.readCalls = failedWrite.writeCalls = 1;
    failedWrite.readBytes = failedWrite.largestReadBytes = 100;
    failedWrite.writeWaitMicroseconds = failedWrite.maximumWriteWaitMicroseconds = 4000;
    failedWrite.writeFailures = 1;
    for (const auto& [label, ending, expected] : {
             // The lambdas capture nothing, which lets them convert to the plain function pointer
             // in Case.
             Case{"the end of the stream", [](GatewayRelayPump& pump) { pump.completeRead(0, origin + 4ms); },
                  endOfStream},
             Case{"a failed read", [](GatewayRelayPump& pump) { pump.finish(origin + 4ms, true); }, failedRead},
             Case{"a failed write",
                  [](GatewayRelayPump& pump) {
                      pump.completeRead(100, origin);
                      pump.finish(origin + 4ms, true);
                  },
                  failedWrite},
         }) {
        GatewayRelayPump pump;
        pump.beginRead(origin);
        ending(pump);
        EXPECT_EQ(pump.metrics, expected) << label;
        EXPECT_EQ(pump.operation, GatewayRelayPump::Operation(GatewayRelayPump::Idle{})) << label;
    }
}

TEST(GatewayRelayAccounting, SnapshotsShowTheOperationInProgressOnly) {
    GatewayRelayPump pump;
    pump.beginRead(origin);
    // An open operation is measured up to the instant passed in. The write field is an empty
    // optional, which differs from a wait of 0.
    auto reading = pump.snapshot(origin + 7ms);
    EXPECT_EQ(reading.currentReadWaitMicroseconds, 7000);
    EXPECT_FALSE(reading.currentWriteWaitMicroseconds);
    EXPECT_EQ(reading.forwardingBytes, 0);

    pump.completeRead(4096, origin + 7ms);
    // Until finish, the 4096 bytes read count as being forwarded, and the wait runs from the end
    // of the read: 9 - 7 = 2 ms.
    auto writing = pump.snapshot(origin + 9ms);
    EXPECT_EQ(writing.forwardingBytes, 4096);
    EXPECT_EQ(writing.currentWriteWaitMicroseconds, 2000);
    EXPECT_FALSE(writing.currentReadWaitMicroseconds);
    // The stored counters never carry the in-progress fields.
    EXPECT_EQ(pump.metrics.forwardingBytes, 0);
    EXPECT_FALSE(pump.metrics.currentWriteWaitMicroseconds);

    pump.finish(origin + 9ms, false);
    auto idle = pump.snapshot(origin + 10ms);
    EXPECT_EQ(idle, pump.metrics);
}

TEST(GatewayRelayAccounting, CountersStopAtTheirLargestValue) {
    GatewayRelayPump pump;
    pump.metrics.readCalls = counterLimit;
    // Ten below the ceiling, so adding 65536 has to stop at the limit rather than wrap.
    pump.metrics.readBytes = counterLimit - 10;
    pump.metrics.writtenBytes = counterLimit;
    pump.metrics.readWaitMicroseconds = counterLimit - 1;
    pump.beginRead(origin);
    pump.completeRead(65536, origin + 1s);
    pump.finish(origin + 2s, false);
    EXPECT_EQ(pump.metrics.readCalls, counterLimit);
    EXPECT_EQ(pump.metrics.readBytes, counterLimit);
    EXPECT_EQ(pump.metrics.writtenBytes, counterLimit);
    EXPECT_EQ(pump.metrics.readWaitMicroseconds, counterLimit);
    // This counter began at its default and counts as usual: one full counter does not stop the
    // others.
    EXPECT_EQ(pump.metrics.writeCalls, 1);
}

TEST(GatewayRelayAccounting, AnAbsentSampleOnlyClearsTheLatest) {
    GatewayTransportMetrics::Transport transport;
    recordTransportSample(transport, GatewayTransportBufferSnapshot{300, 20});
    // The maxima are kept field by field: 300 comes from the first sample and 40 from the second,
    // a pair that neither sample held.
    recordTransportSample(transport, GatewayTransportBufferSnapshot{100, 40});
    EXPECT_EQ(transport.samples, 2);
    EXPECT_EQ(transport.latest, (GatewayTransportBufferSnapshot{100, 40}));
    EXPECT_EQ(transport.maximumReceiveBytes, 300);
    EXPECT_EQ(transport.maximumSendBytesAwaitingAcknowledgement, 40);

    // Clearing `latest` keeps an old reading from passing for a current one, while the count and
    // the maxima describe the past and stay.
    recordTransportSample(transport, std::nullopt);
    EXPECT_EQ(transport.samples, 2);
    EXPECT_FALSE(transport.latest);
    EXPECT_EQ(transport.maximumReceiveBytes, 300);
    EXPECT_EQ(transport.maximumSendBytesAwaitingAcknowledgement, 40);

    transport.samples = counterLimit;
    recordTransportSample(transport, GatewayTransportBufferSnapshot{1, 1});
    EXPECT_EQ(transport.samples, counterLimit);
}

}  // namespace
}  // namespace vantely
