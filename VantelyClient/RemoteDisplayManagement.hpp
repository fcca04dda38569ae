#pragma once

#include <vector>

#include "VantelyClient/RemoteDisplaySelection.hpp"
#include "VantelyClient/RemoteFeatureAvailability.hpp"
#include "VantelyClient/RemoteMonitor.hpp"

namespace vantely {

/// The host's monitors as the session sees them.
struct RemoteDisplayManagement {
    std::vector<RemoteMonitor> monitors;
    RemoteDisplaySelection selection;
    /// Whether the selection may be changed.
    RemoteFeatureAvailability selectionAvailability = RemoteFeatureAvailability::unknown;
    /// Whether the remote display may be resized.
    RemoteFeatureAvailability resizeAvailability = RemoteFeatureAvailability::unknown;
    /// A display change is under way; the session takes no input meanwhile.
    bool isChanging = false;

    friend bool operator==(const RemoteDisplayManagement&, const RemoteDisplayManagement&) = default;
};

}  // namespace vantely
