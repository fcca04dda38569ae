/*
 * Does the relay's bookkeeping as plain arithmetic on instants passed in by the caller. A pump
 * goes from idle to reading to writing and back to idle, and a step's wait is added to the totals
 * when that step ends. A snapshot shows the step still running in a copy and leaves the totals
 * alone.
 */
#include "VantelyAccessClient/Gateway/GatewayRelayAccounting.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"

namespace vantely {

namespace {

constexpr std::int64_t counterLimit = std::numeric_limits<std::int64_t>::max();

/// Counters stop at their largest value instead of wrapping; the amounts
/// added are never negative.
void addSaturating(std::int64_t& counter, std::int64_t amount) {
    // Compares with the limit less the amount because the plain sum could overflow, which is
    // undefined for signed integers: 5 below the limit, adding 10 gives the limit.
    counter = counter > counterLimit - amount ? counterLimit : counter + amount;
}

}  // namespace

std::int64_t relayMicroseconds(runtime::ContinuousInstant earlier, runtime::ContinuousInstant later) {
    using namespace std::chrono;
    constexpr runtime::ContinuousClock::duration longest = GatewayTimings::longestMeasuredInterval;
    auto elapsed = later - earlier;
    if (elapsed <= elapsed.zero()) return 0;
    // Capped before the conversion, which then drops fractions: 1.9 microseconds count as 1.
    return duration_cast<microseconds>(std::min(elapsed, longest)).count();
}

void GatewayRelayPump::beginRead(runtime::ContinuousInstant at) {
    addSaturating(metrics.readCalls, 1);
    operation = Reading{at};
}

void GatewayRelayPump::completeRead(std::int64_t count, runtime::ContinuousInstant at) {
    // Must come before the operation is replaced below, since it takes the read's start from it.
    // It also leaves the pump idle, which is the final state at the end of the stream.
    finish(at, false);
    if (count < 1) return;
    addSaturating(metrics.readBytes, count);
    metrics.largestReadBytes = std::max(metrics.largestReadBytes, count);
    addSaturating(metrics.writeCalls, 1);
    operation = Writing{at, count};
}

void GatewayRelayPump::finish(runtime::ContinuousInstant at, bool failed) {
    if (const auto* reading = std::get_if<Reading>(&operation)) {
        std::int64_t wait = relayMicroseconds(reading->began, at);
        addSaturating(metrics.readWaitMicroseconds, wait);
        metrics.maximumReadWaitMicroseconds = std::max(metrics.maximumReadWaitMicroseconds, wait);
        if (failed) addSaturating(metrics.readFailures, 1);
    } else if (const auto* writing = std::get_if<Writing>(&operation)) {
        std::int64_t wait = relayMicroseconds(writing->began, at);
        addSaturating(metrics.writeWaitMicroseconds, wait);
        metrics.maximumWriteWaitMicroseconds = std::max(metrics.maximumWriteWaitMicroseconds, wait);
        // A chunk counts as written only once its whole send succeeded, so after a failed write
        // the bytes read exceed the bytes written by that chunk.
        if (failed)
            addSaturating(metrics.writeFailures, 1);
        else
            addSaturating(metrics.writtenBytes, writing->bytes);
    }
    operation = Idle{};
}

GatewayTransportMetrics::Direction GatewayRelayPump::snapshot(runtime::ContinuousInstant at) const {
    GatewayTransportMetrics::Direction copy = metrics;
    if (const auto* reading = std::get_if<Reading>(&operation)) {
        copy.currentReadWaitMicroseconds = relayMicroseconds(reading->began, at);
    } else if (const auto* writing = std::get_if<Writing>(&operation)) {
        // With a chunk of 4096 bytes in flight, the bytes read already include it, the bytes
        // written do not, and this field shows the 4096.
        copy.forwardingBytes = writing->bytes;
        copy.currentWriteWaitMicroseconds = relayMicroseconds(writing->began, at);
    }
    return copy;
}

void recordTransportSample(GatewayTransportMetrics::Transport& transport,
                           const std::optional<GatewayTransportBufferSnapshot>& sample) {
    // A missing sample clears the latest value but keeps the count and the maxima.
    transport.latest = sample;
    if (!sample) return;
    addSaturating(transport.samples, 1);
    transport.maximumReceiveBytes = std::max(transport.maximumReceiveBytes, sample->receiveBytes);
    transport.maximumSendBytesAwaitingAcknowledgement =
        std::max(transport.maximumSendBytesAwaitingAcknowledgement, sample->sendBytesAwaitingAcknowledgement);
}

}  // namespace vantely
