#pragma once

#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Net/SecureTransport.hpp"

namespace vantely::net {

/// The road of a connected TCP socket now: the link the kernel routes its
/// peer's address over (read from the calling thread's routing tables) and
/// both ends' numeric addresses; nothing when the socket is not connected.
std::optional<TransportPath> connectedSocketPath(const boost::asio::ip::tcp::socket& socket);

}  // namespace vantely::net
