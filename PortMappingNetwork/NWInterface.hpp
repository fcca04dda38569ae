#pragma once

#include <cstdint>
#include <string>

// The system's own handle of an interface, as socket calls take it: a name
// for SO_BINDTODEVICE and an index for an IPv6 scope or IP_UNICAST_IF.

namespace vantely {

struct NWInterface {
    std::string name;
    std::uint32_t index = 0;
    friend bool operator==(const NWInterface&, const NWInterface&) = default;
};

}  // namespace vantely
