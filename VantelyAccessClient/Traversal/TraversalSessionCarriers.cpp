#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <chrono>

// The outbound half of a QUIC generation: what the local engine writes to
// the bridge socket goes to the peer sealed as type-3 packets, over the
// selected direct path or, while there is none, queued for the relay. And
// the session's one rule for giving up when no carrier is left.

namespace vantely {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

namespace {

/// The pump lets other work of the session run after this many datagrams.
constexpr std::size_t datagramsBetweenYields = 32;
/// How long a recoverable session may go on without any carrier.
constexpr auto noCarrierGrace = 30s;

/// Whether the selected path, re-judged when its last answer is not fresh, still carries datagrams.
bool hasFreshSelection(TraversalSession& session) {
    if (!session.paths.selected) return false;
    auto now = session.now();
    auto validated = session.paths.validated.find(*session.paths.selected);
    if (validated == session.paths.validated.end() ||
        now - validated->second.received >= TraversalPaths::validatedFreshness) {
        session.paths.reselect(now);
        session.reportPath();
    }
    return session.paths.selected.has_value();
}

/// Seals the datagram and sends it on the selected path's socket; it counts
/// as sent even when the configuration suppressed it or the socket is gone.
void sendOnSelectedPath(TraversalSession& session, ByteView datagram) {
    Bytes packet = session.authentication->seal(TraversalSession::PacketType::quicDatagram, datagram);
    const TraversalPath& path = *session.paths.selected;
    session.sendDatagram(packet, path.endpoint, path.socket);
    ++session.metrics.directPacketsSent;
}

/// Forwards one datagram of the engine's; false when the pump is to end.
bool forwardEngineDatagram(TraversalSession& session, const TraversalQUICGeneration& generation, ByteView datagram,
                           const TraversalEndpoint& source) {
    if (session.lifetime->isClosed() || !session.directAvailable || generation.epoch != session.quicEpoch)
        return false;
    if (!session.engineEndpoint) {
        // The host learns its engine's port from its listener; the controller
        // from the engine's first datagram.
        if (session.role == RelayRole::host) return true;
        session.setEngineEndpoint(source.address, source.port);
        if (!session.engineEndpoint) return true;
    }
    if (source != *session.engineEndpoint || datagram.size() > TraversalSession::largestQUICDatagram ||
        !session.authentication)
        return true;
    if (hasFreshSelection(session)) {
        sendOnSelectedPath(session, datagram);
        return true;
    }
    if (session.relayAvailable) {
        if (session.relayPackets.size() < TraversalSession::relayPacketLimit) {
            session.relayPackets.emplace_back(datagram.begin(), datagram.end());
            session.signals.signal();
        } else {
            ++session.metrics.packetQueueDrops;
        }
        return true;
    }
    ++session.metrics.packetQueueDrops;
    return session.evaluateCarriers();
}

}  // namespace

asio::awaitable<void> TraversalSession::bridgePump(std::shared_ptr<TraversalQUICGeneration> generation) {
    std::size_t sinceYield = 0;
    for (;;) {
        auto receiving = generation->bridge->nextBatch();
        std::optional<TraversalDatagramSocket::Batch> batch = co_await std::move(receiving);
        if (!batch) co_return;
        for (std::size_t index = 0; index < batch->size(); ++index) {
            if (++sinceYield == datagramsBetweenYields) {
                sinceYield = 0;
                co_await asio::post(asio::use_awaitable);
            }
            if (!forwardEngineDatagram(*this, *generation, batch->bytes(index), batch->source(index))) co_return;
        }
    }
}

bool TraversalSession::evaluateCarriers() {
    if (lifetime->isClosed()) return false;
    if (relayAvailable || (quicReady && paths.selected) || tcpRTT) {
        noCarrierSince.reset();
        return true;
    }
    if (recoverable) {
        Instant at = now();
        if (!noCarrierSince) noCarrierSince = at;
        if (at - *noCarrierSince < noCarrierGrace) return true;
    }
    lifetime->close();
    return false;
}

}  // namespace vantely
