#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>

#include "Platform/Coding/CodecDeclarations.hpp"

namespace vantely {

/// Numbers the network situations the port-mapping engine plans for: plans,
/// leases, observations and journal records carry the one they were made in,
/// and a later situation has a larger number. JSON: the bare number.
struct NetworkGeneration {
    std::uint64_t value = 0;

    constexpr explicit NetworkGeneration(std::uint64_t value = 0) : value(value) {}

    /// One larger; the largest value has no successor and stays as it is,
    /// so a later generation is never taken for an earlier one.
    constexpr NetworkGeneration next() const {
        return NetworkGeneration(value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1);
    }

    friend constexpr auto operator<=>(const NetworkGeneration&, const NetworkGeneration&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::NetworkGeneration> {
    std::size_t operator()(const vantely::NetworkGeneration& generation) const noexcept {
        return std::hash<std::uint64_t>{}(generation.value);
    }
};

template <>
struct vantely::coding::Codec<vantely::NetworkGeneration> {
    static JSON encode(const NetworkGeneration& generation);
    static NetworkGeneration decode(const JSON& json);
};
