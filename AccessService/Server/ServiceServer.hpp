#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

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
    /// `executor` is the event loop's own (not a strand): each acceptor gets a
    /// strand of its own on it, and so does each connection, on the loops of
    /// `connectionLoops` in turn (ServiceLoops), or on `executor` without any.
    static std::shared_ptr<ServiceServer> start(const asio::any_io_executor& executor,
                                                const ServerConfiguration& configuration, ServiceRoutes routes,
                                                runtime::Clock clock,
                                                std::vector<asio::any_io_executor> connectionLoops = {});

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

    ServiceServer(std::vector<asio::any_io_executor> connectionLoops, std::shared_ptr<const ConnectionContext> context,
                  std::size_t connectionsPerAddress);

    /// A new connection's strand, on the next loop in turn.
    asio::strand<asio::any_io_executor> nextConnectionStrand();

    asio::awaitable<void> acceptConnections(std::shared_ptr<asio::ip::tcp::acceptor> acceptor);
    void admit(asio::ip::tcp::socket socket);

    const std::vector<asio::any_io_executor> connectionLoops_;
    std::atomic<std::size_t> nextLoop_{0};
    std::shared_ptr<const ConnectionContext> context_;
    std::shared_ptr<ConnectionCap> cap_;
    std::vector<asio::ip::tcp::endpoint> endpoints_;
    std::vector<runtime::Task<void>> acceptors_;
    runtime::LockedState<Connections> connections_;
};

}  // namespace vantely::service
