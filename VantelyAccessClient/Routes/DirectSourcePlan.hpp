#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantely {

/// One planned source observation: the local address the connection is
/// bound to and the 1 to 8 listening ports to report for it.
struct DirectSourcePlan {
    std::string localAddress;
    std::vector<std::uint16_t> ports;
    friend bool operator==(const DirectSourcePlan&, const DirectSourcePlan&) = default;
};

}  // namespace vantely
