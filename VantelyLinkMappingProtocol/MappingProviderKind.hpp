#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The provider that installed, or failed to install, a mapping.
VANTELY_ENUM(MappingProviderKind, pcp, natPMP, upnp, upnpPinhole, system)

}  // namespace vantely
