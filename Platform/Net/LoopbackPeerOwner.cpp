/*
 * Returns the user id from the socket record that tcpFarEndOf() finds, or nothing without such a
 * record.
 */
#include "Platform/Net/LoopbackPeerOwner.hpp"

#include "Platform/Net/TCPFarEnd.hpp"

namespace vantely::net {

std::optional<uid_t> loopbackPeerOwner(int connectedSocket) {
    TCPFarEnd farEnd = tcpFarEndOf(connectedSocket);
    if (!farEnd.socket) return std::nullopt;
    return static_cast<uid_t>(farEnd.socket->idiag_uid);
}

}  // namespace vantely::net
