/*
 * Puts the two pumps' counters and the transport samples behind one lock and turns them into
 * diagnostic events. A report decides under that lock whether it is due and copies the metrics
 * there, then builds and records the event after the release. A final outcome stops later reports,
 * while the counting steps go on working.
 */
#include "VantelyAccessClient/Gateway/GatewayStreamDiagnostics.hpp"

#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"

namespace vantely {

using Event = AccessDiagnosticEvent;

// The last report time starts at `began`, so the spacing of `changed` events already holds before
// anything was reported.
GatewayStreamDiagnostics::GatewayStreamDiagnostics(UUID attempt, runtime::ContinuousInstant began, Record record,
                                                   runtime::Clock clock)
    : state_(State(began)),
      began_(began),
      attempt_(attempt),
      record_(std::move(record)),
      clock_(std::move(clock)) {}

void GatewayStreamDiagnostics::beginRead(Direction direction, runtime::ContinuousInstant at) {
    withPump(direction, [&](GatewayRelayPump& pump) { pump.beginRead(at); });
}

void GatewayStreamDiagnostics::completeRead(std::int64_t count, Direction direction, runtime::ContinuousInstant at) {
    withPump(direction, [&](GatewayRelayPump& pump) { pump.completeRead(count, at); });
}

void GatewayStreamDiagnostics::finish(Direction direction, runtime::ContinuousInstant at, bool failed) {
    withPump(direction, [&](GatewayRelayPump& pump) { pump.finish(at, failed); });
}

void GatewayStreamDiagnostics::recordTransports(const std::optional<GatewayTransportBufferSnapshot>& native,
                                                const std::optional<GatewayTransportBufferSnapshot>& peer) {
    state_.withLock([&](State& state) {
        recordTransportSample(state.nativeTransport, native);
        recordTransportSample(state.peerTransport, peer);
    });
}

void GatewayStreamDiagnostics::report(Outcome outcome, const std::exception_ptr& error,
                                      runtime::ContinuousInstant now) {
    auto metrics = state_.withLock([&](State& state) -> std::optional<GatewayTransportMetrics> {
        // Tested and set in the same locked step, so of two final outcomes reported at once only
        // one gets through.
        if (state.finished) return std::nullopt;
        // With a spacing of two seconds, an event at 10 s drops a `changed` at 11.9 s and admits
        // one at 12 s. A dropped one does not move the last report time.
        if (outcome == Outcome::changed && now - state.lastReport < GatewayTimings::changeReportSpacing)
            return std::nullopt;
        state.lastReport = now;
        state.finished = outcome == Outcome::succeeded || outcome == Outcome::failed || outcome == Outcome::cancelled;
        return GatewayTransportMetrics{relayMicroseconds(began_, now), state.nativeToPeer.snapshot(now),
                                       state.peerToNative.snapshot(now), state.nativeTransport,
                                       state.peerTransport};
    });
    if (!metrics) return;
    Event::Details details;
    details.gatewayMetrics = std::move(metrics);
    // Called outside the lock, so a slow record function does not hold up the pumps' counting.
    record_(Event::make(attempt_, Event::Stage::gatewayStream, outcome, error, std::move(details)));
}

}  // namespace vantely
