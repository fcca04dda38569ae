#pragma once

#include "VantelyClient/RemoteBonjourServiceID.hpp"
#include "VantelyClient/RemoteDeviceProfile.hpp"
#include "VantelyClient/RemoteEndpoint.hpp"

namespace vantely {

/// A computer found on the local network, identified by the service that
/// announced it.
struct RemoteDiscoveredComputer {
    RemoteBonjourServiceID id;
    /// How the computer is reached.
    RemoteEndpoint endpoint;
    /// Its model, for its icon.
    RemoteDeviceProfile deviceProfile;

    friend bool operator==(const RemoteDiscoveredComputer&, const RemoteDiscoveredComputer&) = default;
};

}  // namespace vantely
