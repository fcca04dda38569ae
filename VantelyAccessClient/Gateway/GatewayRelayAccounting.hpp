#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Records/GatewayTransportBufferSnapshot.hpp"
#include "VantelyAccessClient/Records/GatewayTransportMetrics.hpp"

// The counting a gateway relay does, as plain values apart from any lock or
// I/O: one direction's pump with the operation it is in, and one transport's
// buffer samples. GatewayStreamDiagnostics holds them under its lock.

namespace vantely {

/// Whole microseconds from `earlier` to `later`: 0 when not positive, at most
/// GatewayTimings::longestMeasuredInterval (a day), truncated.
std::int64_t relayMicroseconds(runtime::ContinuousInstant earlier, runtime::ContinuousInstant later);

/// One relay direction: its counters and what it is waiting for now.
struct GatewayRelayPump {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Reading {
        runtime::ContinuousInstant began;
        friend bool operator==(const Reading&, const Reading&) = default;
    };
    struct Writing {
        runtime::ContinuousInstant began;
        std::int64_t bytes = 0;
        friend bool operator==(const Writing&, const Writing&) = default;
    };
    /// Never reading and writing at once.
    using Operation = std::variant<Idle, Reading, Writing>;

    /// forwardingBytes stays 0 and both current waits absent here; only
    /// snapshots fill them.
    GatewayTransportMetrics::Direction metrics;
    Operation operation = Idle{};

    /// A read from the source begins at `at`.
    void beginRead(runtime::ContinuousInstant at);
    /// The read ended at `at` with `count` bytes (0 at the end of the
    /// stream); a chunk's write to the destination begins at once.
    void completeRead(std::int64_t count, runtime::ContinuousInstant at);
    /// The outstanding read or write ended at `at`, failed or not.
    void finish(runtime::ContinuousInstant at, bool failed);
    /// The counters with the operation in progress at `at`.
    GatewayTransportMetrics::Direction snapshot(runtime::ContinuousInstant at) const;
};

/// Adds one buffer sample (absent when the transport could not tell) to a
/// transport's record.
void recordTransportSample(GatewayTransportMetrics::Transport& transport,
                           const std::optional<GatewayTransportBufferSnapshot>& sample);

}  // namespace vantely
