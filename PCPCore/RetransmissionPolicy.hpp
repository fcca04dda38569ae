#pragma once

#include <chrono>
#include <functional>

#include "PCPCore/RandomGenerator.hpp"
#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// How a request is repeated: the wait after each transmission doubles from
/// `initial` up to `maximum`, spread by `jitter`, over `maximumAttempts`
/// transmissions in all. The constructor clamps and never fails.
class RetransmissionPolicy {
public:
    using Duration = std::chrono::nanoseconds;

    /// `initial` at least 10 ms, `maximum` at least `initial`, `jitter` from 0
    /// to 0.5 (0 when not finite), `maximumAttempts` at least 1.
    RetransmissionPolicy(Duration initial, Duration maximum, double jitter, int maximumAttempts);

    /// 3 s doubling to 1024 s, 10 % jitter, 4 transmissions (RFC 6887 section 8.1.1).
    static const RetransmissionPolicy& pcp();
    /// 250 ms doubling to 64 s, no jitter, 9 transmissions (RFC 6886 section 3.1).
    static const RetransmissionPolicy& natPMP();

    Duration initial() const { return initial_; }
    Duration maximum() const { return maximum_; }
    double jitter() const { return jitter_; }
    int maximumAttempts() const { return maximumAttempts_; }

    /// The wait after transmission `attempt` (1 for the first; lower counts as
    /// 1): min(initial x 2^(attempt-1), maximum), times a factor drawn from
    /// [1 - jitter, 1 + jitter]. Draws nothing when there is no jitter.
    Duration delay(int attempt, RandomGenerator& random) const;

    friend bool operator==(const RetransmissionPolicy&, const RetransmissionPolicy&) = default;

private:
    Duration initial_;
    Duration maximum_;
    double jitter_;
    int maximumAttempts_;
};

/// A duration scaled by a factor, rounded to the nearest nanosecond.
std::chrono::nanoseconds scaled(std::chrono::nanoseconds duration, double factor);

}  // namespace vantely

template <>
struct std::hash<vantely::RetransmissionPolicy> {
    std::size_t operator()(const vantely::RetransmissionPolicy& policy) const noexcept {
        return vantely::hashValues(policy.initial().count(), policy.maximum().count(), policy.jitter(),
                                   policy.maximumAttempts());
    }
};
