#pragma once

#include <cstdint>
#include <optional>

#include "VantelyClient/RemotePointerPosition.hpp"
#include "VantelyClient/RemoteScrollDelta.hpp"
#include "VantelyClient/RemoteScrollPhase.hpp"

namespace vantely {

/// Turns fractional wheel steps aimed at one position into the whole steps
/// the remote side takes, carrying the remainders from event to event of one
/// gesture. A gesture that begins, ends, is cancelled or moves to another
/// position starts afresh. Not thread-safe: owned by one input sink.
class RemoteWheelAccumulator {
public:
    /// Whole wheel steps to send.
    struct Steps {
        std::int64_t horizontal = 0;
        std::int64_t vertical = 0;

        friend bool operator==(const Steps&, const Steps&) = default;
    };

    /// Both remainders 0, no target.
    void reset();

    /// The whole steps of `delta` plus the remainders carried for `target`.
    /// Nothing, with the accumulator untouched, for a delta that is not in
    /// wheel steps, carries momentum, is not finite, exceeds 16 steps, or is
    /// not zero in a cancelled gesture.
    std::optional<Steps> accumulate(const RemoteScrollDelta& delta, const RemotePointerPosition& target,
                                    RemoteScrollPhase phase);

    /// The fractional steps carried over, with their sign.
    double horizontal() const { return horizontal_; }
    double vertical() const { return vertical_; }
    /// The position the remainders belong to.
    const std::optional<RemotePointerPosition>& target() const { return target_; }

private:
    double horizontal_ = 0;
    double vertical_ = 0;
    std::optional<RemotePointerPosition> target_;
};

}  // namespace vantely
