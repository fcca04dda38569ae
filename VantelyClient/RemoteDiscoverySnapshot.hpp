#pragma once

#include <vector>

#include "VantelyClient/RemoteDiscoveredComputer.hpp"
#include "VantelyClient/RemoteDiscoveryResolutionFailure.hpp"
#include "VantelyClient/RemoteDiscoveryStatus.hpp"

namespace vantely {

/// The whole state of one browse, published each time it changes.
struct RemoteDiscoverySnapshot {
    RemoteDiscoveryStatus status;
    /// In the browser's order.
    std::vector<RemoteDiscoveredComputer> computers;
    std::vector<RemoteDiscoveryResolutionFailure> resolutionFailures;
    /// The browser found more services than it reports.
    bool isTruncated = false;

    friend bool operator==(const RemoteDiscoverySnapshot&, const RemoteDiscoverySnapshot&) = default;
};

}  // namespace vantely
