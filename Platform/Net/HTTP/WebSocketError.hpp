#pragma once

#include <type_traits>

#include <boost/system/error_code.hpp>

// How a WebSocket client connection fails where neither the network nor TLS
// said why. Network and TLS errors pass on with their own codes.

namespace vantely::net::http {

enum class WebSocketError {
    /// Not "wss", or "ws" to anything but a loopback host, or no host.
    urlRefused = 1,
    /// The required local address is no numeric address, or the server has
    /// no address of its family.
    localAddressUnusable,
    /// The server answered the upgrade with another status (redirects too).
    notUpgraded,
    /// The server selected no subprotocol, or another than the one offered.
    subprotocolRefused,
    /// A message longer than the connection's read limit arrived.
    messageTooLarge,
    /// The peer ended the connection with a closing handshake.
    closedByPeer,
};

const boost::system::error_category& webSocketErrorCategory();
boost::system::error_code make_error_code(WebSocketError error);

}  // namespace vantely::net::http

template <>
struct boost::system::is_error_code_enum<vantely::net::http::WebSocketError> : std::true_type {};
