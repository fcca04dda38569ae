#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "AccessService/Server/ServerConfiguration.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"
#include "Platform/Runtime/Clock.hpp"

// One accepted connection served to its end: the TLS handshake when there
// is one, then HTTP/1.1 requests one after another (keep-alive), each
// routed to its post handler, or an upgrade to a WebSocket handed to its
// socket handler. The time and size limits of ServerLimits are enforced
// here, the times on the injected clock. Runs as a task on the socket's
// strand; cancelling it closes the connection.

namespace vantely::service {

struct ConnectionContext {
    ServiceRoutes routes;
    ServerLimits limits;
    runtime::Clock clock;
    /// Present when connections speak TLS.
    std::shared_ptr<asio::ssl::context> tls;
};

asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, std::string remoteAddress,
                                      std::shared_ptr<const ConnectionContext> context);

}  // namespace vantely::service
