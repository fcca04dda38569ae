#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"

namespace vantely {

/// The operations through which a traversal session drives one datagram
/// socket, so tests can put another implementation in its place. Every
/// operation may be called from any thread or task.
struct TraversalDatagramIO {
    std::uint16_t port = 0;
    /// The next received datagrams, a read pass's at a time; nothing once
    /// the socket closed. One waiter at a time.
    std::function<runtime::asio::awaitable<std::optional<TraversalDatagramBatch>>()> nextBatch;
    /// Sends one datagram; success is not reported.
    std::function<void(ByteView bytes, const TraversalEndpoint& destination)> send;
    std::function<void()> close;
    std::function<void()> networkChanged;
    std::function<TraversalDatagramStatistics()> statistics;
    std::function<PeerRouteKind(const TraversalEndpoint& destination)> route;
    std::function<TraversalEndpoint(const TraversalEndpoint& destination)> networkEndpoint;
    /// Sends datagrams in order with few system calls; success is not
    /// reported. Optional: without it sendAll() sends them one by one.
    std::function<void(std::span<const ByteView> datagrams, const TraversalEndpoint& destination)> sendBatch;

    /// Sends the datagrams in order, in one batch where the socket can.
    void sendAll(std::span<const ByteView> datagrams, const TraversalEndpoint& destination) const;

    /// The operations of one socket opened with Delivery::batches; each
    /// holds the socket strongly.
    static TraversalDatagramIO over(std::shared_ptr<TraversalDatagramSocket> socket);
    /// Opens a socket on the process's route cache and translation, as
    /// TraversalDatagramSocket::open does, delivering batches.
    static TraversalDatagramIO open(bool loopbackOnly, int bufferSize);
};

}  // namespace vantely
