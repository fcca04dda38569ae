#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Records/TemporaryGatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely {

/// A guest's dial that is ready to run: nothing is opened until `start`.
struct PreparedTemporaryGuestRoute {
    GatewayByteStream stream;
    /// Connects, proves the host and introduces the guest.
    std::function<runtime::asio::awaitable<TemporaryGatewayPeerIdentity>()> start;
};

}  // namespace vantely
