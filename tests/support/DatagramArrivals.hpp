#pragma once

// The in-memory sockets of the traversal tests take datagrams one by one; a
// session reads its sockets a batch at a time, so each of their datagrams
// reaches it as a batch of one.

#include <functional>
#include <optional>

#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"

namespace vantely::testing {

using DatagramArrivals = runtime::AsyncStream<TraversalDatagramSocket::Datagram>;

/// The next datagram of `arrivals` as a batch; nothing once they end.
inline runtime::asio::awaitable<std::optional<TraversalDatagramBatch>> nextArrivalAsBatch(DatagramArrivals arrivals) {
    auto receiving = arrivals.next();
    std::optional<TraversalDatagramSocket::Datagram> datagram = co_await std::move(receiving);
    if (!datagram) co_return std::nullopt;
    TraversalDatagramBatch batch;
    batch.add(datagram->bytes, datagram->source);
    co_return batch;
}

/// A socket operation's nextBatch over `arrivals`.
inline std::function<runtime::asio::awaitable<std::optional<TraversalDatagramBatch>>()> batchesOf(
    DatagramArrivals arrivals) {
    return [arrivals] { return nextArrivalAsBatch(arrivals); };
}

}  // namespace vantely::testing
