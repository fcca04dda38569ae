#pragma once

#include <functional>

#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"

// Every direct dial goes through a lease on the current network path, which
// turns a published candidate into a dial target and can be invalidated at
// once, so a path change stops dials that are still in flight.

namespace vantely {

/// One dial target.
struct DirectDial {
    /// The endpoint is the NAT64 synthesis of an IPv4 candidate.
    bool usesNAT64 = false;
    /// A numeric IPv4 or IPv6 host and a port.
    net::HostPortEndpoint endpoint;
    /// Whether a connection over that path may be used: false once the lease
    /// is closed, else exactly when the path is satisfied and its remote end
    /// is `endpoint`.
    PeerTLSConnection::PathFilter acceptsPath;
};

/// The dials of one series, valid while the network path stays current.
struct DirectPathLease {
    std::function<runtime::asio::awaitable<DirectDial>(DirectRouteCandidate)> dial;
    std::function<bool()> isCurrent;
    std::function<void()> close;
};

struct DirectNetworkPolicy {
    /// Opens a lease; the policy may call `onPathChange` (any thread) once the
    /// lease's path is no longer current.
    std::function<runtime::asio::awaitable<DirectPathLease>(std::function<void()> onPathChange)> acquire;

    /// The built-in policy: a DirectSystemPath per lease, never reporting a
    /// path change; its lease stays current until closed.
    static DirectNetworkPolicy system();
};

}  // namespace vantely
