/*
 * Connects a socket to a service target and then, for a secure one, runs the TLS handshake.
 * dialService() tries the resolved addresses in turn and keeps the first that connects;
 * secureService() needs that connected socket. Closing is watched through a flag the caller
 * shares.
 */
#include "Platform/Net/HTTP/ServiceDial.hpp"

#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/ServerTLSContext.hpp"
#include "Platform/Net/HTTP/ThrowIfFailed.hpp"
#include "Platform/Net/HTTP/WebSocketError.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/UnforwardedAwait.hpp"

namespace vantely::net::http {
namespace {

namespace asio = runtime::asio;
using asio::ip::tcp;
using boost::system::error_code;

void throwIfClosed(const std::atomic<bool>& closedLocally) {
    if (closedLocally) throw boost::system::system_error(SocketError::closedLocally);
}

std::optional<asio::ip::address> requiredAddress(const std::optional<std::string>& localAddress) {
    if (!localAddress) return std::nullopt;
    error_code invalid;
    auto address = asio::ip::make_address(*localAddress, invalid);
    if (invalid) throw boost::system::system_error(WebSocketError::localAddressUnusable);
    return address;
}

}  // namespace

asio::awaitable<void> dialService(tcp::socket& socket, tcp::resolver& resolver, const ServiceTarget& target,
                                  const std::optional<std::string>& localAddress,
                                  const std::atomic<bool>& closedLocally) {
    throwIfClosed(closedLocally);
    // Parsed before the lookup, so an unusable local address fails without any network traffic.
    std::optional<asio::ip::address> local = requiredAddress(localAddress);
    error_code error;
    auto endpoints = co_await resolver.async_resolve(target.host, std::to_string(target.port), unforwarded(error));
    throwIfFailed(error);
    // Stays in place when the loop skips every address, as with a local IPv4 address and a host
    // that has IPv6 addresses only.
    error = WebSocketError::localAddressUnusable;
    for (const auto& entry : endpoints) {
        tcp::endpoint endpoint = entry.endpoint();
        if (local && local->is_v4() != endpoint.address().is_v4()) continue;
        // A close during one attempt ends just that attempt; without this check the loop would
        // open the socket again for the next address.
        throwIfClosed(closedLocally);
        // A failed attempt leaves the socket open, and open() refuses an open socket. The error of
        // close() is overwritten by the next line.
        socket.close(error);
        socket.open(endpoint.protocol(), error);
        // Port 0 lets the system choose the local port.
        if (!error && local) socket.bind(tcp::endpoint(*local, 0), error);
        if (!error) co_await socket.async_connect(endpoint, unforwarded(error));
        if (!error) break;
    }
    // The socket may have been closed under the dial.
    throwIfClosed(closedLocally);
    // Comes after the check for a local close, so that a dial cut short reports closedLocally and
    // not the aborted connect.
    throwIfFailed(error);
    socket.set_option(tcp::no_delay(true));
}

asio::awaitable<void> secureService(asio::ssl::stream<tcp::socket>& stream, const ServiceTarget& target) {
    requireServerName(stream.native_handle(), target.host);
    error_code error;
    co_await stream.async_handshake(asio::ssl::stream_base::client, unforwarded(error));
    throwIfFailed(error);
}

}  // namespace vantely::net::http
