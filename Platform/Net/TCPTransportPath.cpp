/*
 * Describes a connected socket by its two endpoints and the link that a route lookup gives for the
 * peer's address.
 */
#include "Platform/Net/TCPTransportPath.hpp"

#include "Platform/Net/RouteLookup.hpp"
#include "Platform/Net/SocketEndpoint.hpp"

namespace vantely::net {

std::optional<TransportPath> connectedSocketPath(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code unconnected;
    auto remote = socket.remote_endpoint(unconnected);
    if (unconnected) return std::nullopt;
    auto local = socket.local_endpoint(unconnected);
    if (unconnected) return std::nullopt;

    TransportPath path;
    // Without a link the path is still returned with both addresses, but no interface is added.
    if (auto link = outgoingLink(addressBytes(remote.address()))) {
        path.path.satisfied = true;
        path.path.interfaces.push_back({link->name, link->kind, link->index, link->facts});
    }
    path.remote = hostPortEndpoint(remote);
    path.local = hostPortEndpoint(local);
    return path;
}

}  // namespace vantely::net
