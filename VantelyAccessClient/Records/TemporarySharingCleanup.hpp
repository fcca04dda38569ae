#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How completely stopping a temporary share's route released what it held.
VANTELY_ENUM(TemporarySharingCleanup, complete, pending, uncertain)

}  // namespace vantely
