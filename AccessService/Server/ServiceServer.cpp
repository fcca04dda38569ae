/*
 * Listens on the configured addresses and runs each accepted connection as a task of its own.
 * start() checks and binds everything, then spawns one accepting task per address; each accepted
 * socket passes through admit(), which applies the per-address cap and spawns serveConnection on a
 * strand of one of the connection loops. Running connections are kept in a locked map by
 * identifier, which the tasks themselves leave as they end. stop() must end the accepting tasks
 * before it empties that map.
 */
#include "AccessService/Server/ServiceServer.hpp"

#include <utility>

#include <boost/asio/ip/v6_only.hpp>

#include "AccessService/Server/ServerTLSContext.hpp"
#include "Platform/Net/UnforwardedAwait.hpp"

namespace vantely::service {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// make_address only parses, with no name lookup, so a host name such as "localhost" is refused.
tcp::endpoint serverEndpoint(const ListenAddress& listen) {
    boost::system::error_code error;
    auto address = asio::ip::make_address(listen.address, error);
    if (error) throw ServerStartError("not a numeric address to listen on: " + listen.address);
    return tcp::endpoint(address, listen.port);
}

std::string serverEndpointText(const tcp::endpoint& endpoint) {
    auto address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

/// The remote address as the handlers and the cap see it: IPv4 peers of a
/// dual-stack socket in their own form.
std::string serverRemoteAddress(const tcp::endpoint& endpoint) {
    // Both forms of an IPv4 address give the same text, so one peer can't be counted under two
    // keys by the cap.
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

std::shared_ptr<tcp::acceptor> serverAcceptor(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
    // The strand serialises accepting with the close that a cancellation posts to it.
    auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(executor));
    boost::system::error_code error;
    acceptor->open(endpoint.protocol(), error);
    // Each step runs only if the ones before it succeeded, so the final check reports the first
    // error. Both options have to be set before bind to affect it; v6_only lets an IPv4 and an
    // IPv6 wildcard address share one port.
    if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) throw ServerStartError("cannot listen on " + serverEndpointText(endpoint) + ": " + error.message());
    return acceptor;
}

}  // namespace

ServiceServer::ServiceServer(std::vector<asio::any_io_executor> connectionLoops,
                             std::shared_ptr<const ConnectionContext> context, std::size_t connectionsPerAddress)
    : connectionLoops_(std::move(connectionLoops)),
      context_(std::move(context)),
      cap_(std::make_shared<ConnectionCap>(connectionsPerAddress)) {}

// Binds all addresses before the first task is spawned: if one fails, the exception releases the
// acceptors already open and no task is left running.
std::shared_ptr<ServiceServer> ServiceServer::start(const asio::any_io_executor& executor,
                                                    const ServerConfiguration& configuration, ServiceRoutes routes,
                                                    runtime::Clock clock,
                                                    std::vector<asio::any_io_executor> connectionLoops) {
    if (configuration.listen.empty()) throw ServerStartError("no address to listen on");
    std::vector<tcp::endpoint> endpoints;
    for (const auto& listen : configuration.listen) endpoints.push_back(serverEndpoint(listen));
    if (!configuration.certificate) {
        for (const auto& endpoint : endpoints) {
            if (!endpoint.address().is_loopback()) {
                throw ServerStartError("plain connections are allowed on loopback addresses only, and " +
                                       endpoint.address().to_string() +
                                       " is not: give a certificate and its private key");
            }
        }
    }
    // Writable only here; the server and its connections share it as const, so they read it from
    // several threads without a lock. `tls` stays null without a certificate.
    auto context = std::make_shared<ConnectionContext>();
    context->routes = std::move(routes);
    context->limits = configuration.limits;
    context->clock = std::move(clock);
    if (configuration.certificate) context->tls = makeServerTLSContext(*configuration.certificate);

    std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
    for (const auto& endpoint : endpoints) acceptors.push_back(serverAcceptor(executor, endpoint));
    // Ensures at least one loop, which the modulo in nextConnectionStrand() relies on.
    if (connectionLoops.empty()) connectionLoops.push_back(executor);
    std::shared_ptr<ServiceServer> server(
        new ServiceServer(std::move(connectionLoops), std::move(context), configuration.limits.connectionsPerAddress));
    for (const auto& acceptor : acceptors) {
        // Asked of the bound socket, since a configured port of 0 has been replaced by the one the
        // system picked.
        server->endpoints_.push_back(acceptor->local_endpoint());
        // Each accepting task holds the server until stop() ends it.
        server->acceptors_.push_back(runtime::spawn(acceptor->get_executor(), [server, acceptor] {
            return server->acceptConnections(acceptor);
        }));
    }
    return server;
}

asio::awaitable<void> ServiceServer::acceptConnections(std::shared_ptr<tcp::acceptor> acceptor) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    runtime::CancellationRegistration closing = token.onCancel([acceptor] {
        // Cancellation may come from another thread, and an acceptor must not be used from two at
        // once, so the close is posted to its strand. Closing ends a pending accept with an error,
        // which wakes the loop below.
        asio::post(acceptor->get_executor(), [acceptor] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        });
    });
    while (!token.isCancelled()) {
        boost::system::error_code error;
        // Each connection on a strand of a loop's own executor, not of the acceptor's strand.
        tcp::socket socket = co_await acceptor->async_accept(nextConnectionStrand(), net::unforwarded(error));
        // Comes before the error check, because the close makes the accept fail and that must end
        // the loop, not pause and retry.
        if (token.isCancelled()) break;
        if (error) {
            // Out of descriptors, most likely: give the connections a moment to end.
            auto pause = context_->clock.sleep(100ms);
            co_await std::move(pause);
            continue;
        }
        admit(std::move(socket));
    }
}

// Hands out the loops in turn: with three loops, counts 4 and 7 both give index 1. The loop is
// chosen before a connection arrives, so a failed accept uses up a turn too.
asio::strand<asio::any_io_executor> ServiceServer::nextConnectionStrand() {
    return asio::make_strand(connectionLoops_[nextLoop_++ % connectionLoops_.size()]);
}

void ServiceServer::admit(tcp::socket socket) {
    boost::system::error_code error;
    auto remote = socket.remote_endpoint(error);
    // A peer that has already gone has no remote address; the socket is dropped before it counts
    // against the cap.
    if (error) return;
    std::string remoteAddress = serverRemoteAddress(remote);
    std::shared_ptr<ConnectionCap::Admission> admission = ConnectionCap::admit(cap_, remoteAddress);
    if (!admission) return;  // the socket closes as it goes out of scope

    // The entry is made before the task is spawned, because the task may run on another thread and
    // finish before spawn returns. It then finds its entry to erase, whichever side is faster.
    auto identifier = connections_.withLock([](Connections& connections) {
        auto next = connections.nextIdentifier++;
        connections.tasks.emplace(next, runtime::Task<void>());
        return next;
    });
    // Read before the call, as the capture moves `socket` away and the order in which arguments
    // are evaluated isn't fixed.
    auto executor = socket.get_executor();
    std::weak_ptr<ServiceServer> weakServer = weak_from_this();
    // `admission` isn't used in the body; capturing it keeps it alive as long as the task's
    // function. The server is held weakly, so an open connection doesn't keep it alive.
    auto task = runtime::spawn(
        executor, [socket = std::move(socket), remoteAddress, admission, context = context_, weakServer,
                   identifier]() mutable -> asio::awaitable<void> {
            try {
                co_await serveConnection(std::move(socket), std::move(remoteAddress), context);
            } catch (...) {
                // A connection's end, however it came, concerns no other connection.
            }
            if (auto server = weakServer.lock()) {
                server->connections_.withLock([identifier](Connections& connections) {
                    connections.tasks.erase(identifier);
                });
            }
        });
    connections_.withLock([&](Connections& connections) {
        auto found = connections.tasks.find(identifier);
        // A missing entry means the connection is already over, and storing its task would leave
        // an entry that nothing erases.
        if (found != connections.tasks.end()) found->second = task;
    });
}

// Joining the accepting tasks first means no admit() is running or can follow, so the map taken
// next holds every connection still open, each with its real task.
asio::awaitable<void> ServiceServer::stop() {
    for (const auto& acceptor : acceptors_) acceptor.cancel();
    for (const auto& acceptor : acceptors_) co_await acceptor.join();
    // Moved out so that the lock isn't held while joining: each ending connection takes the same
    // lock to erase its entry.
    auto tasks = connections_.withLock([](Connections& connections) { return std::move(connections.tasks); });
    // All are cancelled before the first join, so they close side by side and not one after
    // another.
    for (const auto& [identifier, task] : tasks) task.cancel();
    for (const auto& [identifier, task] : tasks) co_await task.join();
}

}  // namespace vantely::service
