#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Who draws the remote cursor: not yet known, the viewer on a local
/// surface, or the host inside the picture.
VANTELY_ENUM(RemoteCursorOwnership, unknown, surface, composited)

}  // namespace vantely
