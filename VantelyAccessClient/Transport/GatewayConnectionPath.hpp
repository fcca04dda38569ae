#pragma once

#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"

namespace vantely {

/// The kind of road that carries a gateway's stream, and how the local system
/// routes to the peer when that is known.
struct GatewayConnectionPath {
    VANTELY_NESTED_ENUM(Kind, directTCP, localTCP, mappedTCP, udp4, udp6, relay);

    Kind kind = Kind::relay;
    /// Absent until the route has been classified.
    std::optional<PeerRouteKind> route;

    static constexpr bool isTCP(Kind kind) {
        return kind == Kind::directTCP || kind == Kind::localTCP || kind == Kind::mappedTCP;
    }

    friend bool operator==(const GatewayConnectionPath&, const GatewayConnectionPath&) = default;
};

}  // namespace vantely
