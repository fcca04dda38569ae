#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/GatewayPeerIdentity.hpp"

namespace vantely {

/// A paired dial that is ready to run: nothing is opened until `start`.
struct PreparedPairedLANConnection {
    /// The stream to the host once `start` has succeeded; closing it ends the dial.
    GatewayByteStream stream;
    /// The host's dotted IPv4 address, recorded by a high-performance
    /// `start`; nothing before that and for other dials. Any thread.
    std::function<std::optional<std::string>()> localHost;
    /// Connects, proves the host and introduces this device; meant to run once.
    std::function<runtime::asio::awaitable<GatewayPeerIdentity>()> start;
};

}  // namespace vantely
