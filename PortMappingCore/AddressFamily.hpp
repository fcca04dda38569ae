#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The two kinds of Internet address.
VANTELY_ENUM(AddressFamily, ipv4, ipv6)

}  // namespace vantely
