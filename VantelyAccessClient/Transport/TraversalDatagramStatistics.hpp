#pragma once

#include <cstdint>

namespace vantely {

/// Counters of one datagram socket, by datagram; they only ever grow.
struct TraversalDatagramStatistics {
    /// Datagrams that the kernel did not take whole.
    std::int64_t sendFailures = 0;
    /// Those failures that were EAGAIN (EWOULDBLOCK) or ENOBUFS.
    std::int64_t sendWouldBlock = 0;
    /// Those failures that say the destination or local network is unreachable.
    std::int64_t sendNetworkUnavailable = 0;
    /// Never changed by the socket.
    std::int64_t routeProofDrops = 0;
    /// Received datagrams refused because 512 were already waiting.
    std::int64_t receiveQueueDrops = 0;
    /// Datagrams sent in full to a NAT64 equivalent.
    std::int64_t nat64Packets = 0;

    /// Adds another socket's counters, as a session totals its sockets.
    TraversalDatagramStatistics& operator+=(const TraversalDatagramStatistics& more) {
        sendFailures += more.sendFailures;
        sendWouldBlock += more.sendWouldBlock;
        sendNetworkUnavailable += more.sendNetworkUnavailable;
        routeProofDrops += more.routeProofDrops;
        receiveQueueDrops += more.receiveQueueDrops;
        nat64Packets += more.nat64Packets;
        return *this;
    }

    friend bool operator==(const TraversalDatagramStatistics&, const TraversalDatagramStatistics&) = default;
};

}  // namespace vantely
