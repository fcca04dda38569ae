#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "Platform/Coding/CodecDeclarations.hpp"

namespace vantely {

/// Names one mapping in a router session and in the mapping journal.
/// Identifiers have no order. JSON: the bare number.
struct MappingID {
    std::uint64_t rawValue = 0;

    constexpr explicit MappingID(std::uint64_t rawValue = 0) : rawValue(rawValue) {}

    /// "mapping-42".
    std::string description() const { return "mapping-" + std::to_string(rawValue); }

    friend constexpr bool operator==(const MappingID&, const MappingID&) = default;
};

std::ostream& operator<<(std::ostream& out, const MappingID& id);

}  // namespace vantely

template <>
struct std::hash<vantely::MappingID> {
    std::size_t operator()(const vantely::MappingID& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.rawValue);
    }
};

template <>
struct vantely::coding::Codec<vantely::MappingID> {
    static JSON encode(const MappingID& id);
    static MappingID decode(const JSON& json);
};
