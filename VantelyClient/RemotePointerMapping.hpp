#pragma once

#include <optional>

#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"

namespace vantely {

/// Maps a point of the local view onto the remote display shown in it.
struct RemotePointerMapping {
    /// The remote pixel under a view point, for a view of the given size
    /// showing `display`'s visible region fitted into it; nothing when the
    /// display does not allow pointer mapping, for a point or size that is
    /// not finite, a size that is not above 0, or a point in the letterbox bars.
    static std::optional<RemotePointerPosition> position(double pointX, double pointY, double viewWidth,
                                                         double viewHeight, const RemoteDisplayDescriptor& display);
};

}  // namespace vantely
