#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Whether the viewer shows the remote cursor as the session says, or never.
VANTELY_ENUM(RemoteCursorPresentationPolicy, automatic, hidden)

}  // namespace vantely
