/*
 * Opens and configures an IPv6 datagram socket with plain system calls, then passes the descriptor
 * to Asio for waiting and to the batch sender and receiver for the transfers. Setup runs in full
 * before any member is built, and a failed required step closes the descriptor and throws. In use,
 * an owner awaits readable() and then drains with receiveBatch().
 */
#include "Platform/Net/UDPSocket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vantely::net {
namespace {

namespace asio = runtime::asio;

[[noreturn]] void fail(int fd, const char* step) {
    // Saved first because close() may overwrite errno.
    int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::system_error(error, std::system_category(), step);
}

/// A configured, bound descriptor and its port.
std::pair<int, std::uint16_t> openBound(const UDPSocketOptions& options) {
    int fd = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) fail(fd, "socket");
    // Zero admits IPv4 peers; it is set explicitly, before bind, because the system default can be
    // IPv6 only.
    int dualStack = 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack) != 0) fail(fd, "IPV6_V6ONLY");
    // The current flags are read first so that adding O_NONBLOCK keeps the others.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail(fd, "O_NONBLOCK");
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) fail(fd, "FD_CLOEXEC");
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.bufferSize, sizeof options.bufferSize);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &options.bufferSize, sizeof options.bufferSize);
    if (options.device && ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, options.device->c_str(),
                                       static_cast<socklen_t>(options.device->size())) != 0)
        fail(fd, "SO_BINDTODEVICE");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&options.bindAddress), sizeof options.bindAddress) != 0)
        fail(fd, "bind");
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) fail(fd, "getsockname");
    // The kernel fills in the port in network byte order: 8080 is stored as bytes 0x1F 0x90, and
    // ntohs restores the number. This also yields the chosen port when 0 was requested.
    return {fd, ntohs(bound.sin6_port)};
}

}  // namespace

// Delegates so that one openBound() result supplies both the descriptor and the port.
UDPSocket::UDPSocket(const asio::any_io_executor& executor, const UDPSocketOptions& options)
    : UDPSocket(executor, openBound(options)) {}

UDPSocket::UDPSocket(const asio::any_io_executor& executor, std::pair<int, std::uint16_t> bound)
    : socket_(executor, asio::ip::udp::v6(), bound.first), port_(bound.second), sender_(bound.first),
      receiver_(bound.first) {}

DatagramBatchSender::Result UDPSocket::sendBatch(std::span<const ByteView> datagrams,
                                                 const sockaddr_in6& destination) {
    return sender_.send(datagrams, &destination);
}

DatagramBatchReceiver::Result UDPSocket::receiveBatch(std::size_t limit) { return receiver_.receive(limit); }

asio::awaitable<void> UDPSocket::readable() {
    // Only waits for readiness and consumes no data.
    co_await socket_.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
}

void UDPSocket::close() {
    boost::system::error_code ignored;
    // The sender and receiver were given the same descriptor number, which the kernel may reuse
    // after this, so their calls must have stopped.
    socket_.close(ignored);
}

}  // namespace vantely::net
