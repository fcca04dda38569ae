#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <boost/asio/ip/udp.hpp>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"

// A dual-stack, non-blocking UDP socket: IPv4 peers are reached at their
// IPv4-mapped addresses. Sends and immediate receives are plain non-blocking
// system calls that never wait; waiting for data is an awaitable receive on
// the socket's executor (it tries the system call first, so no readiness
// edge can be missed). Not synchronised: its owner serialises the calls.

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
    struct SendResult {
        /// Bytes the kernel took.
        std::size_t sent = 0;
        /// errno of a failed call; 0 when the call returned.
        int error = 0;
    };
    struct Received {
        std::size_t length = 0;
        sockaddr_in6 source{};
    };

    /// Creates, configures and binds the socket; throws std::system_error.
    UDPSocket(const runtime::asio::any_io_executor& executor, const UDPSocketOptions& options);

    std::uint16_t localPort() const { return port_; }

    SendResult sendTo(ByteView bytes, const sockaddr_in6& destination);
    /// One waiting datagram into `buffer` (its length may exceed the buffer
    /// when it was truncated); nothing when none is waiting or the call failed.
    std::optional<Received> receiveFrom(std::span<std::uint8_t> buffer);

    /// Waits for the next datagram; throws when cancelled or closed.
    runtime::asio::awaitable<Received> receive(std::span<std::uint8_t> buffer);

    /// Closes the descriptor; call it on the socket's executor, after the
    /// owner has stopped sending and receiving.
    void close();

private:
    runtime::asio::ip::udp::socket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace vantely::net
