#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "AccessService/Server/ServiceRoutes.hpp"

// Which route a request's method and target reach, decided apart from any
// connection: exact paths for posts, a prefix and a plain decimal index for
// sockets, and the status that refuses everything else.

namespace vantely::service {

struct PostMatch {
    const PostRoute* route;
};

struct SocketMatch {
    const SocketRoute* route;
    std::uint32_t index;
};

/// An HTTP status: 404 for an unknown target, 405 for a known one asked with
/// the wrong method.
struct RouteRefusal {
    unsigned status;
};

using RouteMatch = std::variant<PostMatch, SocketMatch, RouteRefusal>;

/// `method` as sent ("POST", "GET"); `target` the request target, which
/// must equal a path exactly (no query, no trailing slash).
RouteMatch matchRoute(const ServiceRoutes& routes, std::string_view method, std::string_view target);

/// Whether a Sec-WebSocket-Protocol value (a comma-separated list) offers `subprotocol`.
bool offersSubprotocol(std::string_view offered, std::string_view subprotocol);

}  // namespace vantely::service
