/*
 * Opens the search's UDP socket, sends requests through it and reads the answers one at a time
 * into a single buffer. The constructor sets the interface, multicast and buffer options before
 * binding. A system call whose failure matters ends in a throw that carries the operation's name
 * and its errno.
 */
#include "UPnPProvider/SSDPSocket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vantely {
namespace {

/// The receive buffer asked for: answers of many devices may arrive at once.
/// The kernel caps it at net.core.rmem_max.
constexpr int receiveBufferBytes = 2 * 1024 * 1024;
/// Multicast scope: the link and one router beyond, as UPnP asks.
constexpr unsigned char multicastTTL = 2;

// The default argument reads errno at the moment of the call, so call this straight after the
// failed system call, before anything else can change errno.
[[noreturn]] void fail(const char* operation, int code = errno) { throw SSDPSocketFailure{{operation, code}}; }

in_addr ipv4Of(const InternetAddress& address) {
    in_addr result{};
    result.s_addr = htonl(address.ipv4().value_or(0));
    return result;
}

}  // namespace

int SSDPSocket::opened(const ApprovedLink& link) {
    if (link.localAddress().family() != AddressFamily::ipv4) fail("socket (IPv4 only)", EAFNOSUPPORT);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) fail("socket");
    return fd;
}

// The member owns the descriptor before the first option is set, so a throw from the body still
// closes it.
SSDPSocket::SSDPSocket(const ApprovedLink& link) : socket_(opened(link)) {
    int fd = socket_.get();
    const auto& device = link.systemInterface().name;
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size())) != 0)
        fail("setsockopt SO_BINDTODEVICE");
    auto local = ipv4Of(link.localAddress());
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0) fail("setsockopt IP_MULTICAST_IF");
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &multicastTTL, sizeof multicastTTL) != 0)
        fail("setsockopt IP_MULTICAST_TTL");
    // Best effort: a smaller buffer only loses answers of a crowded network.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    // The port stays 0, so the kernel picks a free one, and the unicast answers come back to it.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr = local;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) fail("bind");
}

void SSDPSocket::send(ByteView datagram, const SSDPDestination& destination) {
    if (destination.address.family() != AddressFamily::ipv4) fail("sendto (IPv4 only)", EAFNOSUPPORT);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(destination.port);
    to.sin_addr = ipv4Of(destination.address);
    auto sent = ::sendto(socket_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to);
    if (sent < 0) fail("sendto");
    if (static_cast<std::size_t>(sent) != datagram.size()) fail("sendto", EMSGSIZE);
}

std::optional<SSDPSocket::Datagram> SSDPSocket::receive() {
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // The buffer holds 2049 bytes: a datagram of 3000 gives a length of 2049, which is over
        // 2048, so it is marked truncated and cut to 2048.
        auto length = ::recvfrom(socket_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0) {
            // A signal interrupted the call before anything was read, so it is simply repeated.
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            fail("recvfrom");
        }
        if (from.sin_family != AF_INET) continue;
        auto size = std::min(static_cast<std::size_t>(length), maximumDatagram);
        return Datagram{ByteView(buffer_.data(), size), static_cast<std::size_t>(length) > maximumDatagram,
                        InternetAddress::fromIPv4(ntohl(from.sin_addr.s_addr))};
    }
}

}  // namespace vantely
