#pragma once

#include <chrono>
#include <cstdint>

// The lifetimes and timers of rendezvous and host control. Every value stays
// within what the clients accept: a lease at most a day ahead, an allocation
// at most 60 seconds, a presence at most 90 seconds, a source observation at
// most 30 seconds. The clients judge an end by their own wall clock, so the
// defaults keep a margin below those limits for a clock that trails.

namespace vantely::service {

struct RendezvousLimits {
    /// Lease a `ready` grants, in wall-clock seconds (1 to 86400).
    std::int64_t leaseSeconds = 3600;
    /// How long a relay allocation waits for its first joins (1 to 60).
    std::int64_t allocationSeconds = 55;
    /// How far ahead a handed-out presence ends (1 to 90).
    std::int64_t presenceSeconds = 85;
    /// How long a source observation is trusted, from the earlier of the
    /// request's issue and its answer (1 to 30).
    std::int64_t observationSeconds = 25;
    /// A control socket that sends nothing this long is closed.
    std::chrono::seconds idle{150};
    /// A socket must register within this time of its challenge.
    std::chrono::seconds registration{15};
    /// How often a host is asked for a heartbeat; under 60 s keeps its
    /// presence well within the 90 s a controller accepts.
    std::chrono::seconds refresh{45};
    /// Whether an allocation carries carrier version 1 where its host supports it.
    bool carrierVersion = true;

    /// The limits with every value clamped into what clients accept.
    RendezvousLimits clamped() const;
};

}  // namespace vantely::service
