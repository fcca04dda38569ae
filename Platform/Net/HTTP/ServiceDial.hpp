#pragma once

#include <atomic>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "Platform/Runtime/Asio.hpp"

// Reaching a service target, for the WebSocket and the HTTP client alike:
// resolve, dial (from a required local address), then the verified TLS
// handshake of ServerTLSContext.hpp for a secure target. Run on the
// socket's strand; the caller ends them by closing the socket.

namespace vantely::net::http {

/// Resolves the target and connects `socket` to the first address that
/// answers (only addresses of the local address's family when one is
/// required). Fails with SocketError::closedLocally once `closedLocally` is
/// set, WebSocketError::localAddressUnusable when no address could be used
/// from the local address, else with the network's error.
runtime::asio::awaitable<void> dialService(boost::asio::ip::tcp::socket& socket,
                                           boost::asio::ip::tcp::resolver& resolver, const ServiceTarget& target,
                                           const std::optional<std::string>& localAddress,
                                           const std::atomic<bool>& closedLocally);

/// The client handshake on a dialled socket, requiring the target's name in
/// the server's certificate.
runtime::asio::awaitable<void> secureService(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream,
                                             const ServiceTarget& target);

}  // namespace vantely::net::http
