#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

// How this side's NAT allocates public ports, as seen from STUN answers to
// several of its sockets, and the ports worth trying at a NAT that allocates
// a new one per destination.

namespace vantely {

struct TraversalNATProfile {
    static constexpr std::size_t largestSampleCount = 8;
    /// Largest absolute stride accepted, and the number of stride steps predicted.
    static constexpr int strideLimit = 32;
    /// Neighbouring ports predicted on each side of the last sample.
    static constexpr int windowWidth = 16;
    static constexpr int lowestPredictedPort = 1024;

    /// Public endpoints in the order they were recorded.
    std::vector<TraversalEndpoint> samples;

    /// A port and a usable, non-loopback IPv4 address: what a sample must be.
    static bool isUsableSample(const TraversalEndpoint& sample);
    /// At most 8 samples, each usable.
    bool isValid() const;
    /// The constant difference (later minus earlier, 1 to 32 in magnitude)
    /// between successive ports on one address, or nothing.
    std::optional<int> portStride() const;
    /// Up to 32 stride steps from the last sample, then the 32 ports around
    /// it, within 1024...65535 and without repeats; empty for fewer than two
    /// distinct samples.
    std::vector<TraversalEndpoint> predictedPorts() const;

    friend bool operator==(const TraversalNATProfile&, const TraversalNATProfile&) = default;
    static constexpr auto codingFields() { return std::tuple{coding::field("samples", &TraversalNATProfile::samples)}; }
};

}  // namespace vantely
