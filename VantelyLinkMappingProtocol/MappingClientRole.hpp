#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Which client speaks to the mapping service; it fixes the service's journal for the life of the process.
VANTELY_ENUM(MappingClientRole, worker, app)

}  // namespace vantely
