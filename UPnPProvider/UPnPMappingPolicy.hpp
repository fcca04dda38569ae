#pragma once

#include <cstdint>

// How long the port mapper asks for its mappings, and whether a permanent
// mapping may be asked for (after a router refuses leases) or accepted.

namespace vantely {

struct UPnPMappingPolicy {
    /// The NewLeaseDuration in seconds; 0 asks for a permanent mapping.
    std::uint32_t lease = 0;
    bool allowsPermanentLease = false;

    bool operator==(const UPnPMappingPolicy&) const = default;
};

}  // namespace vantely
