#pragma once

#include <cstdint>

namespace vantely {

/// The random source a router session draws its waits from (retransmission
/// and renewal jitter, the spreading of renewals after a restart). The caller
/// owns it and passes it to every step, so a seeded one repeats a run exactly.
class RandomGenerator {
public:
    virtual ~RandomGenerator() = default;

    /// 64 uniformly distributed bits.
    virtual std::uint64_t next() = 0;

    /// A number uniformly distributed from `low` to `high`, both included.
    double uniform(double low, double high);
};

/// The kernel's random source, for the router client.
class SystemRandomGenerator final : public RandomGenerator {
public:
    std::uint64_t next() override;
};

}  // namespace vantely
