#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Why a listener cannot be routed through the port-mapping service:
///  - invalidBinding: a mapping client of the wrong role, or sockets the
///    service would refuse or that lie outside the role's port range;
///  - closed: the routed listener was closed, or started a second time.
VANTELY_ENUM(ListenerMappingError, invalidBinding, closed)

using ListenerMappingFailure = Failure<ListenerMappingError>;

}  // namespace vantely
