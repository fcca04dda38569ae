#pragma once

#include "VantelyClient/RemoteBonjourServiceID.hpp"
#include "VantelyClient/RemoteDiscoveryError.hpp"

namespace vantely {

/// A service that was found but did not resolve into a computer.
struct RemoteDiscoveryResolutionFailure {
    RemoteBonjourServiceID serviceID;
    RemoteDiscoveryError error;

    friend bool operator==(const RemoteDiscoveryResolutionFailure&, const RemoteDiscoveryResolutionFailure&) = default;
};

}  // namespace vantely
