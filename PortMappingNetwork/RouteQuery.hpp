#pragma once

#include <variant>

#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/NetworkInterface.hpp"
#include "PortMappingNetwork/AddressBridging.hpp"

// One route query: which interface and local address the system would use
// towards a destination, learnt from a UDP socket's connect() without
// sending anything.

namespace vantely {

struct RouteAnswer {
    struct Route {
        NetworkInterface interface;
        InternetAddress localAddress;
        friend bool operator==(const Route&, const Route&) = default;
    };
    /// The system has no route (ENETUNREACH, EHOSTUNREACH), or no support
    /// for the family at all (EAFNOSUPPORT).
    struct NoRoute {
        friend bool operator==(const NoRoute&, const NoRoute&) = default;
    };
    /// Any other outcome: a failed call, the time limit, cancellation.
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    std::variant<Route, NoRoute, Unknown> value;
    friend bool operator==(const RouteAnswer&, const RouteAnswer&) = default;
};

/// Asks the calling thread's network namespace; blocks only for the system
/// calls. A scoped IPv6 destination is looked up on its scope's link.
RouteAnswer askRoute(const SocketAddress& destination);

}  // namespace vantely
