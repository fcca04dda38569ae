#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

// The health of a stream carrier apart from I/O: at most one probe in
// flight, its answer timed into a smoothed round trip, and the verdict that
// the peer has gone silent. Driven on given instants, so tests need no clock;
// its durations are in TraversalTimings.hpp.

namespace vantely {

struct TraversalCarrierHealth {
    using Instant = runtime::ContinuousInstant;
    using Duration = runtime::ContinuousClock::duration;

    struct Probe {
        Bytes token;
        Instant sent;
    };
    struct RoundTrip {
        Duration smoothed{};
        std::int64_t samples = 0;
        friend bool operator==(const RoundTrip&, const RoundTrip&) = default;
    };

    explicit TraversalCarrierHealth(Instant created) : last(created) {}

    /// Matches one answer to the outstanding probe: the smoothed round trip
    /// (the first sample, then (3 x smoothed + sample) / 4) and the count of
    /// answered probes when it matched; nothing, and no change, otherwise.
    std::optional<RoundTrip> recordAnswer(ByteView token, Instant now);
    /// One turn of the probe loop: PeerTLSError::closed once closed,
    /// PeerTLSError::timedOut once the carrier's silence limit has passed
    /// since the last answer (or creation); otherwise a fresh token to send
    /// when no probe is outstanding (it then is), nothing while one is.
    std::optional<Bytes> nextProbe(Instant now);
    /// Stops the probes; later answers match nothing.
    void close();

    bool closed = false;
    std::optional<Probe> pending;
    Instant last;
    std::optional<Duration> smoothed;
    std::int64_t samples = 0;
};

}  // namespace vantely
