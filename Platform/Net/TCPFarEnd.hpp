#pragma once

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "Platform/Net/Netlink.hpp"

// The socket at the other end of a TCP connection made on this machine, as
// the kernel's socket diagnostics describe it: the one socket whose own
// address pair is our connection's mirror image. The loopback peer-owner
// check and the Screen Sharing server's checks both ask it.

namespace vantely::net {

/// The answer about one connection's far end.
struct TCPFarEnd {
    /// The far end's socket (owner, inode, state, ...); empty when no socket
    /// here is that far end: the connection is not a TCP one made on this
    /// machine, or the far end has gone (closed, or only a listener or a
    /// closing remnant answers for it).
    std::optional<inet_diag_msg> socket;
    /// An errno when the kernel could not be asked (no socket diagnostics,
    /// EAGAIN, ENOBUFS, EINTR, ...): then nothing is known either way.
    int error = 0;
};

namespace detail {

struct TCPAddressPair {
    sockaddr_storage own{};
    sockaddr_storage peer{};
};

inline std::optional<TCPAddressPair> connectedAddressesOf(int fd) {
    TCPAddressPair pair;
    socklen_t ownLength = sizeof pair.own;
    socklen_t peerLength = sizeof pair.peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&pair.own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&pair.peer), &peerLength) != 0 ||
        pair.own.ss_family != pair.peer.ss_family)
        return std::nullopt;
    if (pair.own.ss_family != AF_INET && pair.own.ss_family != AF_INET6) return std::nullopt;
    return pair;
}

/// Copies an address and port into a socket identity's fields (network order, as the kernel keeps them).
inline void placeInDiagnosticIdentity(const sockaddr_storage& address, __be32 (&field)[4], __be16& port) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        field[0] = v4.sin_addr.s_addr;
        port = v4.sin_port;
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(field, &v6.sin6_addr, sizeof field);
        port = v6.sin6_port;
    }
}

/// The lookup of the one socket whose own address is the peer's and whose
/// remote address is ours: the far end of our connection.
inline inet_diag_req_v2 farEndQuery(const TCPAddressPair& pair) {
    inet_diag_req_v2 query{};
    query.sdiag_family = static_cast<std::uint8_t>(pair.own.ss_family);
    query.sdiag_protocol = IPPROTO_TCP;
    query.idiag_states = ~0u;
    placeInDiagnosticIdentity(pair.peer, query.id.idiag_src, query.id.idiag_sport);
    placeInDiagnosticIdentity(pair.own, query.id.idiag_dst, query.id.idiag_dport);
    query.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return query;
}

}  // namespace detail

/// Asks the kernel, in the calling thread's network namespace, for the far
/// end of `connectedSocket` (IPv4 or IPv6 TCP). Blocks on netlink.
inline TCPFarEnd tcpFarEndOf(int connectedSocket) {
    std::optional<detail::TCPAddressPair> pair = detail::connectedAddressesOf(connectedSocket);
    if (!pair) return {};
    inet_diag_req_v2 query = detail::farEndQuery(*pair);
    netlink::Exchange answer = netlink::exchange(NETLINK_SOCK_DIAG, SOCK_DIAG_BY_FAMILY, 0,
                                                 ByteView(reinterpret_cast<const std::uint8_t*>(&query), sizeof query));
    // "No such socket" is an answer, not a failure.
    if (answer.error == ENOENT) return {};
    if (answer.error != 0) return {std::nullopt, answer.error};
    if (answer.messages.size() != 1) return {std::nullopt, EBADMSG};
    const netlink::Message& message = answer.messages.front();
    if (message.type != SOCK_DIAG_BY_FAMILY || message.body.size() < sizeof(inet_diag_msg))
        return {std::nullopt, EBADMSG};
    inet_diag_msg found;
    std::memcpy(&found, message.body.data(), sizeof found);
    // A listener or a closing remnant has no process behind it: only the connected end itself counts.
    bool sameEnd = found.id.idiag_sport == query.id.idiag_sport && found.id.idiag_dport == query.id.idiag_dport &&
                   std::memcmp(found.id.idiag_src, query.id.idiag_src, sizeof found.id.idiag_src) == 0 &&
                   std::memcmp(found.id.idiag_dst, query.id.idiag_dst, sizeof found.id.idiag_dst) == 0;
    if (!sameEnd || found.idiag_state == TCP_LISTEN || found.idiag_state == TCP_TIME_WAIT) return {};
    return {found, 0};
}

}  // namespace vantely::net
