#pragma once

#include <cstdint>
#include <functional>

namespace vantely {

/// A coordinator's name for one demand: counted up from 1 and never reused
/// within a coordinator.
struct DemandID {
    std::uint64_t rawValue = 0;

    friend bool operator==(const DemandID&, const DemandID&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::DemandID> {
    std::size_t operator()(const vantely::DemandID& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.rawValue);
    }
};
