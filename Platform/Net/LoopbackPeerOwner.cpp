#include "Platform/Net/LoopbackPeerOwner.hpp"

#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

#include "Platform/Net/Netlink.hpp"

namespace vantely::net {
namespace {

struct AddressPair {
    sockaddr_storage own{};
    sockaddr_storage peer{};
};

std::optional<AddressPair> addressesOf(int fd) {
    AddressPair pair;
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
void place(const sockaddr_storage& address, __be32 (&field)[4], __be16& port) {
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
inet_diag_req_v2 farEndQuery(const AddressPair& pair) {
    inet_diag_req_v2 query{};
    query.sdiag_family = static_cast<std::uint8_t>(pair.own.ss_family);
    query.sdiag_protocol = IPPROTO_TCP;
    query.idiag_states = ~0u;
    place(pair.peer, query.id.idiag_src, query.id.idiag_sport);
    place(pair.own, query.id.idiag_dst, query.id.idiag_dport);
    query.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return query;
}

}  // namespace

std::optional<uid_t> loopbackPeerOwner(int connectedSocket) {
    std::optional<AddressPair> pair = addressesOf(connectedSocket);
    if (!pair) return std::nullopt;
    inet_diag_req_v2 query = farEndQuery(*pair);
    auto answer = netlink::request(NETLINK_SOCK_DIAG, SOCK_DIAG_BY_FAMILY, 0,
                                   ByteView(reinterpret_cast<const std::uint8_t*>(&query), sizeof query));
    if (!answer || answer->size() != 1) return std::nullopt;
    const netlink::Message& message = answer->front();
    if (message.type != SOCK_DIAG_BY_FAMILY || message.body.size() < sizeof(inet_diag_msg)) return std::nullopt;
    inet_diag_msg found;
    std::memcpy(&found, message.body.data(), sizeof found);
    // A listener or a closing remnant has no process behind it: only the connected end itself counts.
    bool sameEnd = found.id.idiag_sport == query.id.idiag_sport && found.id.idiag_dport == query.id.idiag_dport &&
                   std::memcmp(found.id.idiag_src, query.id.idiag_src, sizeof found.id.idiag_src) == 0 &&
                   std::memcmp(found.id.idiag_dst, query.id.idiag_dst, sizeof found.id.idiag_dst) == 0;
    if (!sameEnd || found.idiag_state == TCP_LISTEN || found.idiag_state == TCP_TIME_WAIT) return std::nullopt;
    return static_cast<uid_t>(found.idiag_uid);
}

}  // namespace vantely::net
