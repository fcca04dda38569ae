#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "AccessService/Server/ConnectionCap.hpp"
#include "AccessService/Server/ServerConfiguration.hpp"
#include "AccessService/Server/ServiceConnection.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"

// The service's listening side: one acceptor per configured address, each
// accepted connection served as its own task (ServiceConnection.hpp) unless
// its remote address already holds its share of connections. Plain
// connections are refused at start unless every address is loopback.

namespace vantely::service {

class ServiceServer : public std::enable_shared_from_this<ServiceServer> {
public:
    /// Binds every address (throws ServerStartError) and starts accepting.
    /// `executor` is the event loop's own (not a strand): each acceptor and
    /// each connection gets a strand of its own on it.
    static std::shared_ptr<ServiceServer> start(const asio::any_io_executor& executor,
                                                const ServerConfiguration& configuration, ServiceRoutes routes,
                                                runtime::Clock clock);

    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    /// The bound addresses, in the configuration's order (ports filled in).
    const std::vector<asio::ip::tcp::endpoint>& endpoints() const { return endpoints_; }

    /// Stops accepting, closes every connection (sockets as going away) and
    /// waits until their tasks have ended. Idempotent.
    asio::awaitable<void> stop();

private:
    struct Connections {
        std::uint64_t nextIdentifier = 0;
        std::map<std::uint64_t, runtime::Task<void>> tasks;
    };

    ServiceServer(asio::any_io_executor executor, std::shared_ptr<const ConnectionContext> context,
                  std::size_t connectionsPerAddress);

    asio::awaitable<void> acceptConnections(std::shared_ptr<asio::ip::tcp::acceptor> acceptor);
    void admit(asio::ip::tcp::socket socket);

    asio::any_io_executor executor_;
    std::shared_ptr<const ConnectionContext> context_;
    std::shared_ptr<ConnectionCap> cap_;
    std::vector<asio::ip::tcp::endpoint> endpoints_;
    std::vector<runtime::Task<void>> acceptors_;
    runtime::LockedState<Connections> connections_;
};

}  // namespace vantely::service
