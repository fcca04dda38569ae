#include <exception>
#include <optional>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Records/RelaySessionEnded.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdate.hpp"
#include "VantelyAccessClient/Traversal/TraversalPacketBundle.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayMessage.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// The relay reader: every message of the current relay, handed on by its
// kind. What the peer sends against the protocol ends the session; a relay
// that breaks is only lost, for its epoch, and left to the relay recovery.

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// The size of a notice that carries a QUIC epoch.
constexpr std::size_t noticeEpochLength = 8;

/// Whether a failure met while reading the relay is the peer's breach of the
/// protocol (the session ends) rather than a failure of the relay (it is lost).
bool relayFailureBreaksProtocol(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PairingFailure& pairing) {
        switch (pairing.code()) {
        case PairingError::unauthorized:
        case PairingError::capacity:
        case PairingError::invalidSignature:
        case PairingError::invalidProof:
            return true;
        default:
            return false;
        }
    } catch (const coding::DecodingError&) {
        return true;
    } catch (const RelaySessionEndedFailure&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::uint64_t noticeEpoch(ByteView payload) {
    require(payload.size() == noticeEpochLength, PairingError::invalidProof);
    return bigEndianInteger(payload);
}

void receiveCandidateUpdate(TraversalSession& session, ByteView payload) {
    auto& s = TraversalSession::State::of(session);
    // A repeated or late update changes nothing, and its candidates are not checked again.
    auto update = s.remoteUpdates.accept(payload, s.configuration.allowLoopback);
    if (!update) return;
    if (update->nat) s.remoteNAT = std::move(*update->nat);
    s.paths.candidates = normalizedCandidates(update->candidates);
    TraversalSession::Instant now = session.now();
    for (const auto& candidate : update->candidates) session.sendCheck(TraversalPath{candidate, 0}, now);
}

/// The peer's direct path failed: a recoverable session names the QUIC
/// epoch that failed (an older one is ignored), another sends nothing.
void receiveDirectFailureNotice(TraversalSession& session, ByteView payload) {
    auto& s = TraversalSession::State::of(session);
    if (!s.recoverable) {
        require(payload.empty(), PairingError::invalidProof);
        session.directPathLost(s.quicEpoch, false);
        return;
    }
    std::uint64_t epoch = noticeEpoch(payload);
    if (epoch == s.quicEpoch) session.directPathLost(epoch, false);
}

/// The host announced a new QUIC generation; only a recoverable controller
/// follows, and only forwards, so a late notice starts nothing.
void receiveQUICEpochNotice(TraversalSession& session, ByteView payload) {
    auto& s = TraversalSession::State::of(session);
    require(s.recoverable && session.role == RelayRole::controller, PairingError::invalidProof);
    std::uint64_t epoch = noticeEpoch(payload);
    if (epoch <= s.quicEpoch || epoch <= s.requestedQUICEpoch || epoch > TraversalSession::maximumEpoch) return;
    s.requestedQUICEpoch = epoch;
    s.quicRecoverySignals.signal();
}

void dispatchControlPacket(TraversalSession& session, ByteView message) {
    auto& s = TraversalSession::State::of(session);
    require(s.authentication.has_value(), PairingError::invalidProof);
    auto packet = s.authentication->openView(message, TraversalSession::maximumControlPacketLength);
    require(packet.has_value(), PairingError::invalidProof);
    switch (packet->type) {
    case TraversalSession::PacketType::candidateUpdate:
        receiveCandidateUpdate(session, packet->payload);
        return;
    case TraversalSession::PacketType::predictionMessage:
        session.receivePrediction(coding::decodeJSON<TraversalPredictionMessage>(
            textOf(packet->payload), TraversalSession::maximumControlPacketLength));
        return;
    case TraversalSession::PacketType::directFailureNotice:
        receiveDirectFailureNotice(session, packet->payload);
        return;
    case TraversalSession::PacketType::quicEpochNotice:
        receiveQUICEpochNotice(session, packet->payload);
        return;
    default:
        fail(PairingError::invalidProof);
    }
}

/// Reads the current relay until it ends, fails or is replaced. False when
/// the session ended, so the reader stops.
asio::awaitable<bool> readCurrentRelay(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    const std::uint64_t epoch = s.relayEpoch;
    const OpaqueRelayStream relay = s.wire;
    try {
        for (;;) {
            auto receiving = relay.receiveMessage();
            std::optional<Bytes> message = co_await std::move(receiving);
            if (!message) {
                session.relayLost(epoch);
                co_return true;
            }
            // A message of a relay that was lost or replaced meanwhile is stale.
            if (!s.relayAvailable || s.relayEpoch != epoch) co_return true;
            if (session.lifetime->isClosed()) co_return false;
            session.dispatchRelayMessage(*message);
        }
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        if (runtime::endedByCancellation(failure, token)) throw;
        if (s.relayEpoch != epoch) co_return true;
        if (relayFailureBreaksProtocol(failure)) {
            session.lifetime->close();
            co_return false;
        }
        session.relayLost(epoch);
    }
    co_return true;
}

}  // namespace

asio::awaitable<void> TraversalSession::runRelayReader() {
    auto& s = state();
    while (co_await s.relayReadSignals.next()) {
        if (lifetime->isClosed() || !s.relayAvailable) continue;
        auto reading = readCurrentRelay(*this);
        bool goesOn = co_await std::move(reading);
        if (!goesOn) co_return;
    }
}

void TraversalSession::dispatchRelayMessage(ByteView message) {
    auto& s = state();
    switch (classifyRelayMessage(message)) {
    case TraversalRelayMessageKind::packetBundle:
        // deliverToEngine skips what arrives after the session closed.
        for (const Bytes& packet : decodePacketBundle(message)) deliverToEngine(packet);
        return;
    case TraversalRelayMessageKind::streamPacket:
        if (s.byteStream) s.byteStream->receive(message);
        return;
    case TraversalRelayMessageKind::control:
        dispatchControlPacket(*this, message);
        return;
    }
}

void TraversalSession::relayLost(std::uint64_t epoch) {
    auto& s = state();
    // A late failure of a replaced relay leaves its successor alone.
    if (lifetime->isClosed() || epoch != s.relayEpoch || !s.relayAvailable) return;
    s.relayAvailable = false;
    s.relayPackets.clear();
    s.candidateUpdate.reset();
    s.wire.close();
    s.paths.reselect(now());
    if (s.recoverable && s.configuration.reconnectRelay) {
        // The byte stream's packet cut short goes out again on the next relay.
        s.reliableRelay->rearm();
        s.relayRecoverySignals.signal();
    } else {
        s.reliableRelay->close();
    }
    evaluateCarriers();
}

}  // namespace vantely
