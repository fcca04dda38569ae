#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely {

/// Judges each epoch a server reports against the last one and the local
/// time between them: continuous, or a sign that the server lost its state.
/// Reception instants are continuous-clock instants, so time the machine
/// spends asleep counts as elapsed, as it does on the router.
class EpochTracker {
public:
    /// PCP's validity test (RFC 6887 section 8.5) or NAT-PMP's (RFC 6886 section 3.6).
    VANTELY_NESTED_ENUM(Rule, pcp, natPMP);

    struct Sample {
        std::uint32_t epoch = 0;
        runtime::ContinuousInstant receivedAt;
        friend bool operator==(const Sample&, const Sample&) = default;
    };

    explicit EpochTracker(Rule rule) : rule_(rule) {}

    Rule rule() const { return rule_; }
    const std::optional<Sample>& last() const { return last_; }

    /// True when `epoch`, received at `now`, shows the server lost its state;
    /// false when it is continuous or the first. Records the sample, except a
    /// PCP epoch exactly one second back.
    bool observe(std::uint32_t epoch, runtime::ContinuousInstant now);

    friend bool operator==(const EpochTracker&, const EpochTracker&) = default;

private:
    Rule rule_;
    std::optional<Sample> last_;
};

}  // namespace vantely
