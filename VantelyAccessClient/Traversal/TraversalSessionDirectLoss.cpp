#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <exception>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"

// The loss of a QUIC generation's direct path, and the reader of its
// stream. A recoverable session drops that generation, tells the peer and
// lets the host start the next; any other session gives up direct carriage
// for good and stays on the relay.

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// Leaves the relay writer a notice for the peer: the failed epoch, or
/// nothing when direct carriage is over for good.
void noticeDirectFailure(TraversalSession& session, ByteView payload) {
    session.directFailureNotice =
        session.authentication->seal(TraversalSession::PacketType::directFailureNotice, payload);
    session.signals.signal();
}

/// Closes all the session's direct work: its sockets, the monitor, the
/// mapping and discovery; what it had planned to send goes too.
void endDirectCarriage(TraversalSession& session) {
    session.directAvailable = false;
    session.socket.close();
    session.monitor->close();
    // The lease gives the router's mapping back when it goes.
    session.mappingLease.reset();
    session.mapped.clear();
    session.retireAuxiliarySockets(std::nullopt);
    session.auxiliary->close();
    session.discoverySignals.finish();
    session.prediction.reset();
    session.predictionMessage.reset();
    session.candidateUpdate.reset();
}

}  // namespace

void TraversalSession::directPathLost(std::uint64_t epoch, bool notifyPeer) {
    if (lifetime->isClosed() || !directAvailable || epoch != quicEpoch) return;
    quicReady = false;
    quicOwner->clear();
    quicCarrier.reset();
    relayPackets.clear();
    paths.validated.clear();
    paths.pending.clear();
    paths.reselect(now());
    reportPath();

    if (recoverable) {
        if (notifyPeer && authentication && relayAvailable) {
            Bytes payload;
            appendBigEndian(payload, epoch);
            noticeDirectFailure(*this, payload);
        }
        // The host starts and announces the next generation; the controller waits for that.
        if (role == RelayRole::host) quicRecoverySignals.signal();
        evaluateCarriers();
        return;
    }
    endDirectCarriage(*this);
    if (!relayAvailable) {
        evaluateCarriers();
        return;
    }
    if (notifyPeer && authentication) noticeDirectFailure(*this, {});
}

asio::awaitable<void> TraversalSession::readQUICStream(OpaqueRelayStream stream,
                                                       std::shared_ptr<TraversalByteStream> byteStream,
                                                       std::uint64_t epoch) {
    auto token = co_await runtime::currentCancellation();
    TraversalQUICStreamFrames frames;
    auto deliver = [&byteStream](ByteView packet) { byteStream->receive(packet); };
    for (;;) {
        std::optional<Bytes> chunk;
        try {
            auto receiving = stream.receive();
            chunk = co_await std::move(receiving);
        } catch (...) {
            // The generation's disposal cancels this task; that is no loss to report.
            if (runtime::endedByCancellation(std::current_exception(), token)) throw;
        }
        if (!chunk) {
            directPathLost(epoch, true);
            co_return;
        }
        if (lifetime->isClosed() || epoch != quicEpoch) co_return;
        try {
            frames.append(*chunk, deliver);
        } catch (...) {
            // Malformed carriage is a protocol violation: it ends the session.
            lifetime->close();
            co_return;
        }
    }
}

}  // namespace vantely
