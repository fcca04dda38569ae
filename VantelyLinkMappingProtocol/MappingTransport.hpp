#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Transport of a listener to be mapped.
VANTELY_ENUM(MappingTransport, tcp, udp)

}  // namespace vantely
