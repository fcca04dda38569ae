#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <exception>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"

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
    auto& s = TraversalSession::State::of(session);
    s.directFailureNotice = s.authentication->seal(TraversalSession::PacketType::directFailureNotice, payload);
    s.signals.signal();
}

/// Closes all the session's direct work: its sockets, the monitor, the
/// mapping and discovery; what it had planned to send goes too.
void endDirectCarriage(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    s.directAvailable = false;
    s.socket.close();
    s.monitor->close();
    // The lease gives the router's mapping back when it goes.
    s.mappingLease.reset();
    s.mapped.clear();
    session.retireAuxiliarySockets(std::nullopt);
    s.auxiliary->close();
    s.discoverySignals.finish();
    s.prediction.reset();
    s.predictionMessage.reset();
    s.candidateUpdate.reset();
}

}  // namespace

void TraversalSession::directPathLost(std::uint64_t epoch, bool notifyPeer) {
    auto& s = state();
    if (lifetime->isClosed() || !s.directAvailable || epoch != s.quicEpoch) return;
    s.quicReady = false;
    s.quicOwner->clear();
    s.quicCarrier.reset();
    s.relayPackets.clear();
    s.paths.validated.clear();
    s.paths.pending.clear();
    s.paths.reselect(now());
    reportPath();

    if (s.recoverable) {
        if (notifyPeer && s.authentication && s.relayAvailable) {
            Bytes payload;
            appendBigEndian(payload, epoch);
            noticeDirectFailure(*this, payload);
        }
        // The host starts and announces the next generation; the controller waits for that.
        if (role == RelayRole::host) s.quicRecoverySignals.signal();
        evaluateCarriers();
        return;
    }
    endDirectCarriage(*this);
    if (!s.relayAvailable) {
        evaluateCarriers();
        return;
    }
    if (notifyPeer && s.authentication) noticeDirectFailure(*this, {});
}

asio::awaitable<void> TraversalSession::readQUICStream(std::weak_ptr<TraversalSession> weak,
                                                       std::shared_ptr<TraversalByteStream> byteStream,
                                                       OpaqueRelayStream stream, std::uint64_t epoch) {
    auto token = co_await runtime::currentCancellation();
    TraversalQUICStreamFrames frames;
    auto deliver = [&byteStream](ByteView packet) { byteStream->receive(packet); };
    bool malformed = false;
    while (!malformed) {
        std::optional<Bytes> chunk;
        try {
            auto receiving = stream.receive();
            chunk = co_await std::move(receiving);
        } catch (...) {
            // The generation's disposal cancels this task; that is no loss to report.
            if (runtime::endedByCancellation(std::current_exception(), token)) throw;
        }
        if (!chunk) break;
        try {
            frames.append(*chunk, deliver);
        } catch (...) {
            malformed = true;
        }
    }
    auto session = weak.lock();
    if (!session) co_return;
    auto reporting = session->isolated([epoch, malformed](TraversalSession& alive) {
        if (!malformed) return alive.directPathLost(epoch, true);
        // Malformed carriage is a protocol violation: it ends the session, unless a newer generation took over.
        if (alive.state().quicEpoch == epoch) alive.lifetime->close();
    });
    co_await std::move(reporting);
}

}  // namespace vantely
