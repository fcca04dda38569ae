#include "VantelyAccessClient/Relay/RelayLoopbackConnection.hpp"

#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <utility>

#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// Local services a relayed peer must never reach: nothing at all, the
/// remote-management agent and the screen-sharing server.
constexpr std::array<std::uint16_t, 3> refusedPorts{0, 3283, 5900};

int openLoopbackClientSocket(std::uint16_t port) {
    if (std::ranges::find(refusedPorts, port) != refusedPorts.end()) fail(PairingError::unauthorized);
    int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) throw PeerTLSFailure(PeerTLSError::unavailable);
    return fd;
}

}  // namespace

RelayLoopbackConnection::RelayLoopbackConnection(std::uint16_t port, LoopbackChannelOptions options)
    : channel_(LoopbackTCPChannel::create(openLoopbackClientSocket(port), port, std::move(options))) {}

RelayLoopbackConnection::RelayLoopbackConnection(std::shared_ptr<LoopbackTCPChannel> channel)
    : channel_(std::move(channel)) {}

RelayLoopbackConnection RelayLoopbackConnection::accepted(int fd, LoopbackChannelOptions options) {
    return RelayLoopbackConnection(LoopbackTCPChannel::create(fd, std::nullopt, std::move(options)));
}

asio::awaitable<void> RelayLoopbackConnection::start() const {
    auto channel = channel_;
    co_await channel->start();
}

void RelayLoopbackConnection::close() const { channel_->close(); }

std::optional<std::uint16_t> RelayLoopbackConnection::localPort() const { return channel_->localPort(); }

OpaqueRelayStream RelayLoopbackConnection::stream() const {
    auto channel = channel_;
    return OpaqueRelayStream{
        .receive = [channel] { return channel->read(); },
        .send = [channel](Bytes message) { return channel->write(std::move(message)); },
        .close = [channel] { channel->close(); },
        .finishWrites = []() -> asio::awaitable<void> { co_return; },
    };
}

}  // namespace vantely
