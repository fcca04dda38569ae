#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Where the drawn cursor picture comes from: `local` replaces a remote
/// cursor the local catalog recognises by its sharper artwork, `remote`
/// always draws the remote bitmap.
VANTELY_ENUM(CursorArtworkSource, local, remote)

}  // namespace vantely
