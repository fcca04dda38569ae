#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Gateway/GatewayRelayAccounting.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"

namespace vantely {

/// The accounting of one relayed gateway connection, shared by the gateway's
/// task and the bridge's two pumps and sampler; any thread. Every count and
/// sample changes under one lock in a short step that never waits; the
/// record function and the streams are called with the lock released.
///
/// Events are of stage gatewayStream and carry a GatewayTransportMetrics
/// snapshot: `started` and `changed` keep the reporting going, the first
/// `succeeded`, `failed` or `cancelled` ends it, and `changed` comes at most
/// every two seconds, never sooner after another event.
class GatewayStreamDiagnostics {
public:
    using Record = std::function<void(const AccessDiagnosticEvent&)>;
    using Outcome = AccessDiagnosticEvent::Outcome;

    /// Which stream a pump reads: nativeToPeer reads the Screen Sharing side
    /// and writes the peer's.
    enum class Direction { nativeToPeer, peerToNative };

    /// Counts from `began`; `clock` times the reads and writes and paces the
    /// sampler (the continuous clock outside tests). Records nothing.
    GatewayStreamDiagnostics(UUID attempt, runtime::ContinuousInstant began, Record record,
                             runtime::Clock clock = runtime::Clock::continuous());
    GatewayStreamDiagnostics(const GatewayStreamDiagnostics&) = delete;
    GatewayStreamDiagnostics& operator=(const GatewayStreamDiagnostics&) = delete;

    const UUID& attempt() const { return attempt_; }
    const runtime::Clock& clock() const { return clock_; }

    /// Records one event with the metrics as of `now`, unless the reporting
    /// has ended or a `changed` event would come too soon. Never fails.
    void report(Outcome outcome, const std::exception_ptr& error, runtime::ContinuousInstant now);

    /// Relays `from` into `to` in chunks of at most 64 KiB, each written
    /// under `permit`, counting both under `direction`. Returns at the end of
    /// `from`; rethrows the first failure of a read or a write (cancellation
    /// included, which closes the stream being waited on).
    runtime::asio::awaitable<void> pump(GatewayByteStream from, GatewayByteStream to, GatewayWritePermit permit,
                                        Direction direction);
    /// Samples both transports every GatewayTimings::sampleInterval and reports `changed`
    /// after each sample, until cancelled; never fails.
    runtime::asio::awaitable<void> sampleTransports(GatewayByteStream native, GatewayByteStream peer);

    // The locked steps of the pumps and the sampler.
    void beginRead(Direction direction, runtime::ContinuousInstant at);
    void completeRead(std::int64_t count, Direction direction, runtime::ContinuousInstant at);
    void finish(Direction direction, runtime::ContinuousInstant at, bool failed);
    void recordTransports(const std::optional<GatewayTransportBufferSnapshot>& native,
                          const std::optional<GatewayTransportBufferSnapshot>& peer);

private:
    struct State {
        explicit State(runtime::ContinuousInstant began) : lastReport(began) {}

        GatewayRelayPump nativeToPeer;
        GatewayRelayPump peerToNative;
        GatewayTransportMetrics::Transport nativeTransport;
        GatewayTransportMetrics::Transport peerTransport;
        runtime::ContinuousInstant lastReport;
        bool finished = false;

        GatewayRelayPump& pump(Direction direction) {
            return direction == Direction::nativeToPeer ? nativeToPeer : peerToNative;
        }
    };

    template <class Step>
    void withPump(Direction direction, Step step) {
        state_.withLock([&](State& state) { step(state.pump(direction)); });
    }

    runtime::LockedState<State> state_;
    runtime::ContinuousInstant began_;
    UUID attempt_;
    Record record_;
    runtime::Clock clock_;
};

}  // namespace vantely
