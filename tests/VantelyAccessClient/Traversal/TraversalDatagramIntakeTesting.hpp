#pragma once

// Feeding datagrams straight to a hand-built session's reader: the test
// holds the socket's incoming stream, and the session's answers land on the
// hand-built session's in-memory primary socket (or on auxiliary ones the
// test adds).

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/SilentDatagramIO.hpp"

namespace vantely::testing {

using IntakeDatagram = TraversalDatagramSocket::Datagram;

/// A peer's source on loopback, which the loopback configuration accepts.
inline const TraversalEndpoint intakePeer{"127.0.0.1", 5000};

/// Runs the session's reader for socket `socketIndex` over `datagrams`, then
/// ends the stream (when `finish`) and waits for the reader to end. Returns
/// the stream, so a test can see what was left unread.
inline runtime::AsyncStream<IntakeDatagram> feedIntake(HandBuiltSession& built,
                                                       const std::vector<IntakeDatagram>& datagrams,
                                                       std::int64_t socketIndex = 0, bool finish = true) {
    runtime::AsyncStream<IntakeDatagram> incoming;
    for (const auto& datagram : datagrams) incoming.yield(datagram);
    if (finish) incoming.finish();
    TraversalDatagramIO io;
    io.nextBatch = batchesOf(incoming);
    auto reader = built.spawnOnStrand(
        [io, socketIndex](TraversalSession& session) { return session.receiveDatagrams(io, socketIndex); });
    awaitOn(traversalExecutor(), reader.value());
    return incoming;
}

/// The packet types of what went out of `socket`, opened with the peer's keys
/// (0 for anything they do not open).
inline std::vector<std::uint8_t> sentTypes(const HandBuiltSession& built, const MemoryDatagramSocket& socket) {
    std::vector<std::uint8_t> types;
    for (const auto& sent : socket.sent()) {
        auto packet = built.peerKeys.open(sent.bytes, TraversalSession::largestDirectDatagram);
        types.push_back(packet ? packet->type : 0);
    }
    return types;
}

}  // namespace vantely::testing
