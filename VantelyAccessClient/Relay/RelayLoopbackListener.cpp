#include "VantelyAccessClient/Relay/RelayLoopbackListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "Platform/Net/LoopbackPeerOwner.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/Relay/LoopbackTCPChannelSocket.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// A configured socket listening on 127.0.0.1 at a port the system assigns, and that port.
std::pair<int, std::uint16_t> openOneShotListeningSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) throw PeerTLSFailure(PeerTLSError::unavailable);
    try {
        configureLoopbackSocket(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool listening = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                     ::listen(fd, 1) == 0;
    if (!listening) {
        ::close(fd);
        throw PeerTLSFailure(PeerTLSError::unavailable);
    }
    return {fd, ntohs(address.sin_port)};
}

}  // namespace

std::shared_ptr<RelayLoopbackListener> RelayLoopbackListener::create(OpaqueRelayStream wire,
                                                                     LoopbackChannelOptions options) {
    auto [fd, port] = openOneShotListeningSocket();
    auto socket = LoopbackSocketReactor::adopt(fd, options.executor);
    return std::shared_ptr<RelayLoopbackListener>(
        new RelayLoopbackListener(std::move(socket), port, std::move(wire), std::move(options)));
}

RelayLoopbackListener::RelayLoopbackListener(std::shared_ptr<LoopbackSocketReactor> socket, std::uint16_t port,
                                             OpaqueRelayStream wire, LoopbackChannelOptions options)
    : socket_(std::move(socket)), port_(port), wire_(std::move(wire)), options_(std::move(options)) {}

RelayLoopbackListener::~RelayLoopbackListener() { close(); }

asio::awaitable<net::HostPortEndpoint> RelayLoopbackListener::start() {
    co_await runtime::throwIfCancelled();
    bool starting = state_.withLock([](State& state) {
        if (state.closed || state.started) return false;
        state.started = true;
        return true;
    });
    if (!starting) throw PeerTLSFailure(PeerTLSError::closed);
    awaitClient();
    co_return net::HostPortEndpoint{"127.0.0.1", port_};
}

void RelayLoopbackListener::awaitClient() {
    socket_->awaitReadable([weak = weak_from_this()] {
        if (auto listener = weak.lock()) listener->onClientWaiting();
    });
}

std::optional<RelayLoopbackConnection> RelayLoopbackListener::acceptOwnUsersClient() {
    int fd = ::accept4(socket_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Every user's processes can reach a loopback port: a session relayed
    // for this user must not be taken by another's.
    if (net::loopbackPeerOwner(fd) != ::geteuid()) {
        ::close(fd);
        return std::nullopt;
    }
    try {
        return RelayLoopbackConnection::accepted(fd, options_);
    } catch (const PeerTLSFailure&) {
        return std::nullopt;
    }
}

// Runs on the listening socket's strand, which alone closes that socket.
void RelayLoopbackListener::onClientWaiting() {
    bool listening = state_.withLock([](const State& state) { return !state.closed && !state.accepted; });
    if (!listening) return;
    std::optional<RelayLoopbackConnection> connection = acceptOwnUsersClient();
    if (!connection) {
        awaitClient();
        return;
    }
    bool taken = state_.withLock([&](State& state) {
        if (state.closed || state.accepted) return false;
        state.accepted = true;
        state.connection = connection;
        return true;
    });
    if (!taken) {
        connection->close();
        return;
    }
    // No second client: with the listening socket gone, later connects are refused by the system.
    socket_->closeOnStrand();
    runtime::Task<void> task = runtime::spawn(options_.executor, runBridge(*connection, wire_, weak_from_this()));
    bool kept = state_.withLock([&](State& state) {
        if (state.closed) return false;
        state.bridge = task;
        return true;
    });
    if (!kept) {
        task.cancel();
        connection->close();
    }
}

asio::awaitable<void> RelayLoopbackListener::runBridge(RelayLoopbackConnection connection, OpaqueRelayStream wire,
                                                       std::weak_ptr<RelayLoopbackListener> listener) {
    try {
        auto starting = connection.start();
        co_await std::move(starting);
        auto splicing = OpaqueRelayStream::bridge(connection.stream(), wire);
        co_await std::move(splicing);
    } catch (...) {
        // However the session ended, it ends the same way below; nobody waits for its outcome.
    }
    connection.close();
    wire.close();
    if (auto owner = listener.lock()) owner->close();
}

void RelayLoopbackListener::close() {
    State ended;
    ended.closed = true;
    std::optional<State> taken = state_.close(std::move(ended));
    if (!taken) return;
    socket_->close();
    taken->bridge.cancel();
    if (taken->connection) taken->connection->close();
    wire_.close();
}

}  // namespace vantely
