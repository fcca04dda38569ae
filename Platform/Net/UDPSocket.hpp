#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <boost/asio/ip/udp.hpp>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/DatagramBatch.hpp"
#include "Platform/Runtime/Asio.hpp"

// A dual-stack, non-blocking UDP socket: IPv4 peers are reached at their
// IPv4-mapped addresses. Sends and receives move batches of datagrams with
// few system calls (DatagramBatch.hpp) and never wait; waiting for data is
// an awaitable on the socket's executor. Not synchronised: its owner
// serialises the sends, and the receives, each among themselves.

namespace vantely::net {

struct UDPSocketOptions {
    /// Where to bind; port 0 lets the kernel choose.
    sockaddr_in6 bindAddress{};
    /// Kernel send and receive buffer sizes; failures to set them are ignored.
    int bufferSize = 0;
    /// Restricts the socket to one device (SO_BINDTODEVICE), e.g. "lo".
    std::optional<std::string> device;
};

class UDPSocket {
public:
    /// Creates, configures and binds the socket; throws std::system_error.
    UDPSocket(const runtime::asio::any_io_executor& executor, const UDPSocketOptions& options);

    std::uint16_t localPort() const { return port_; }

    /// Sends the datagrams in order, each whole, to `destination`.
    DatagramBatchSender::Result sendBatch(std::span<const ByteView> datagrams, const sockaddr_in6& destination);
    /// Up to `limit` waiting datagrams, valid until the next call; nothing
    /// (EAGAIN) when none waits.
    DatagramBatchReceiver::Result receiveBatch(std::size_t limit);
    /// Waits until datagrams are waiting (returns at once when some
    /// already are: the reactor re-checks as it starts waiting); throws when
    /// cancelled or closed.
    runtime::asio::awaitable<void> readable();

    /// Closes the descriptor; call it on the socket's executor, after the
    /// owner has stopped sending and receiving.
    void close();

private:
    /// Takes a bound descriptor and its port.
    UDPSocket(const runtime::asio::any_io_executor& executor, std::pair<int, std::uint16_t> bound);

    runtime::asio::ip::udp::socket socket_;
    std::uint16_t port_ = 0;
    DatagramBatchSender sender_;
    DatagramBatchReceiver receiver_;
};

}  // namespace vantely::net
