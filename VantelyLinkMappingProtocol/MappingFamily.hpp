#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Address family of a listener to be mapped.
VANTELY_ENUM(MappingFamily, ipv4, ipv6)

}  // namespace vantely
