#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

/// The ping bookkeeping of one benchmark test, shared by its tasks: the
/// sequence numbers handed out and not yet answered, with when, and the
/// round-trip times of those answered, in milliseconds. Sequence numbers start
/// at 1 and only grow; an unanswered ping keeps counting against the limits.
class BenchmarkPings {
public:
    /// The most pings unanswered at once.
    static constexpr std::size_t maximumPending = 32;
    /// The most pings one test hands out.
    static constexpr std::size_t maximumPings = 256;

    explicit BenchmarkPings(runtime::Clock clock = runtime::Clock::continuous());

    /// The next sequence number, its instant recorded; nothing when the
    /// tracker is full.
    std::optional<std::uint64_t> sent();
    /// Accounts the pong of `sequence`; fails with protocolViolation, changing
    /// nothing, unless that number is pending.
    void received(std::uint64_t sequence);
    /// The round-trip times in milliseconds, in the order they were accounted.
    std::vector<double> samples() const;
    /// Whether a ping waits for its pong.
    bool hasPending() const;
    /// The clock the instants are read from.
    runtime::ContinuousInstant now() const { return clock_.now(); }

private:
    struct State {
        std::map<std::uint64_t, runtime::ContinuousInstant> pending;
        std::vector<double> samples;
        std::uint64_t sequence = 0;
    };

    runtime::Clock clock_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely
