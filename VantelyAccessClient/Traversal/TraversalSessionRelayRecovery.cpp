#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Transport/ReconnectBackoff.hpp"
#include "VantelyAccessClient/Records/RelaySessionEnded.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayReplacementHello.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

// Keeping the relay: the recovery loop that asks for a new relay stream once
// the relay was lost, the handshake that proves a new stream reaches the
// same peer for the same relay epoch before it is installed, and the task
// that feeds the byte stream's relay carrier into the relay mailbox.

namespace vantely {

namespace asio = runtime::asio;
using Timings = TraversalTimings;

namespace {

/// One recovery makes at most this many attempts, begun within its budget.
constexpr int relayRecoveryAttempts = 4;

/// The pause after failed attempt `attempt` (from 0): (base + r) × f with r
/// uniform up to the jitter and f = 2, 4, 8, then 8.
runtime::Clock::duration relayRetryDelay(int attempt) {
    std::int64_t factor = attempt < 3 ? std::int64_t(2) << attempt : 8;
    return (Timings::relayRetryBase + Timings::jitterUpTo(Timings::relayRetryJitter)) * factor;
}

void recordRelayTunnelEvent(AccessDiagnosticEvent::Outcome outcome, const std::exception_ptr& error = nullptr) {
    AccessDiagnostics::record(
        AccessDiagnosticEvent::make(UUID::random(), AccessDiagnosticEvent::Stage::relayTunnel, outcome, error));
}

/// Cancels the handshake's deadline on every way out of the handshake.
class DeadlineGuard {
public:
    explicit DeadlineGuard(runtime::Task<void> deadline) : deadline_(std::move(deadline)) {}
    ~DeadlineGuard() { deadline_.cancel(); }
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;

private:
    runtime::Task<void> deadline_;
};

/// The next message of the new stream, opened: it must be a packet of `type`
/// from the peer. The end of the stream counts as a refusal.
asio::awaitable<TraversalPacket> receiveReplacementPacket(const OpaqueRelayStream& stream,
                                                          const TraversalAuthentication& keys, std::uint8_t type) {
    auto receiving = stream.receiveMessage();
    std::optional<Bytes> message = co_await std::move(receiving);
    require(message.has_value(), PairingError::invalidProof);
    auto packet = keys.open(*message, TraversalSession::maximumControlPacketLength);
    require(packet && packet->type == type, PairingError::invalidProof);
    co_return std::move(*packet);
}

/// Both ends send their hello first and then read the other's, so neither
/// has to begin; each then echoes the other's. The peer's hello, once the
/// peer has echoed `ownHello` unchanged.
asio::awaitable<TraversalRelayReplacementHello> exchangeReplacementHellos(const OpaqueRelayStream& stream,
                                                                          const TraversalAuthentication& keys,
                                                                          const Bytes& ownHello,
                                                                          std::uint64_t epoch) {
    using PacketType = TraversalSession::PacketType;
    auto sendingHello = stream.sendMessage(keys.seal(PacketType::relayReplaceHello, ownHello));
    co_await std::move(sendingHello);
    auto receivingHello = receiveReplacementPacket(stream, keys, PacketType::relayReplaceHello);
    TraversalPacket hello = co_await std::move(receivingHello);
    auto peerHello = TraversalRelayReplacementHello::decode(hello.payload);
    require(peerHello && peerHello->relayEpoch == epoch, PairingError::invalidProof);
    auto confirming = stream.sendMessage(keys.seal(PacketType::relayReplaceConfirm, hello.payload));
    co_await std::move(confirming);
    auto receivingConfirmation = receiveReplacementPacket(stream, keys, PacketType::relayReplaceConfirm);
    TraversalPacket confirmation = co_await std::move(receivingConfirmation);
    require(confirmation.payload == ownHello, PairingError::invalidProof);
    co_return std::move(*peerHello);
}

/// One attempt: a new relay stream, then the handshake on it. Its failure, if
/// any; a stream that was obtained but not installed is closed.
asio::awaitable<std::exception_ptr> attemptRelayReplacement(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    std::optional<OpaqueRelayStream> obtained;
    std::exception_ptr failure;
    try {
        auto reconnecting = s.configuration.reconnectRelay();
        TraversalRelayReplacement replacement = co_await std::move(reconnecting);
        obtained = replacement.stream;
        auto replacing = session.replaceRelay(std::move(replacement));
        co_await std::move(replacing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && obtained) obtained->close();
    co_return failure;
}

/// Whether the relay said the relay session is over (close code 4000): that
/// ends the session, as it does when the relay reader meets it.
bool endsRelaySession(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RelaySessionEndedFailure&) {
        return true;
    } catch (...) {
        return false;
    }
}

/// One recovery: up to four attempts within 30 s, with jittered pauses after
/// the failures a retry may mend (the service's connections are judged as
/// such: a service that restarts or crashes meanwhile is waited for). Gives
/// the relay up when they are spent, or at once after a failure no retry
/// mends (the relay refusing the re-attachment, as it does once a restart
/// lost the relay session): the mailbox closes (its waiting sender fails)
/// and the carriers are weighed again, so a session with a direct carrier
/// goes on over it. False when nothing is left to recover: the relay ended
/// the relay session, which closed the session, or the relay was given up
/// for good.
asio::awaitable<bool> recoverRelay(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    const TraversalSession::Instant began = session.now();
    for (int attempt = 0;; ++attempt) {
        if (session.lifetime->isClosed() || token.isCancelled() ||
            session.now() - began >= Timings::relayRecoveryBudget)
            break;
        auto attempting = attemptRelayReplacement(session);
        std::exception_ptr failure = co_await std::move(attempting);
        if (!failure) {
            if (s.relayAvailable) co_return true;
            // Installed, and lost again before this loop resumed: the next attempt follows at once.
        } else {
            if (runtime::endedByCancellation(failure, token)) std::rethrow_exception(failure);
            recordRelayTunnelEvent(AccessDiagnosticEvent::Outcome::failed, failure);
            if (endsRelaySession(failure)) {
                session.lifetime->close();
                co_return false;
            }
            if (!shouldRetryServiceConnection(failure)) break;
            auto pausing = session.clock().sleep(relayRetryDelay(attempt));
            co_await std::move(pausing);
            if (s.relayAvailable) co_return true;
        }
        if (attempt + 1 >= relayRecoveryAttempts) break;
    }
    if (s.relayAvailable) co_return true;
    s.reliableRelay->close();
    session.evaluateCarriers();
    // A relay installed and lost again during this recovery left a signal
    // behind; with the mailbox closed, a relay found later could carry no
    // byte of the stream, so the relay stays lost for the session.
    co_return false;
}

}  // namespace

asio::awaitable<void> TraversalSession::runRelayRecovery() {
    auto& s = state();
    while (co_await s.relayRecoverySignals.next()) {
        if (!s.recoverable || !s.configuration.reconnectRelay || s.relayAvailable || lifetime->isClosed()) continue;
        auto recovering = recoverRelay(*this);
        bool goesOn = co_await std::move(recovering);
        if (!goesOn) co_return;
    }
}

asio::awaitable<void> TraversalSession::replaceRelay(TraversalRelayReplacement replacement) {
    auto& s = state();
    const std::uint64_t epoch = replacement.epoch;
    require(
        !lifetime->isClosed() && !s.relayAvailable && s.authentication && epoch > s.relayEpoch && epoch <= maximumEpoch,
        PairingError::invalidProof);
    const OpaqueRelayStream stream = std::move(replacement.stream);
    const TraversalAuthentication keys = *s.authentication;
    auto expired = std::make_shared<bool>(false);
    // The deadline holds only the stream and the mark, never the session, and
    // runs on the strand, so once the handshake has cancelled it there, a
    // wake-up already on its way does nothing.
    DeadlineGuard deadline(
        runtime::spawn(executor(), runtime::expireAfter(clock_, Timings::relayReplacementDeadline, [stream, expired] {
                           *expired = true;
                           stream.close();
                       })));
    const Bytes ownHello = TraversalRelayReplacementHello::make(epoch, s.quicEpoch, s.quicReady).encode();
    std::optional<TraversalRelayReplacementHello> peerHello;
    std::exception_ptr failure;
    try {
        auto exchanging = exchangeReplacementHellos(stream, keys, ownHello, epoch);
        peerHello = co_await std::move(exchanging);
    } catch (...) {
        failure = std::current_exception();
    }
    // A peer too slow for the deadline is late, not lying: a timeout, which
    // the recovery retries, rather than the end of stream it caused, which
    // would read as a refusal and end the session.
    if (*expired) throw PeerTLSFailure(PeerTLSError::timedOut);
    if (failure) std::rethrow_exception(failure);

    // The awaits above let the relay come back or the session end meanwhile.
    if (lifetime->isClosed() || s.relayAvailable || s.relayEpoch >= epoch) throw PeerTLSFailure(PeerTLSError::closed);
    if (!s.relayOwner->replace(stream)) throw PeerTLSFailure(PeerTLSError::closed);
    s.wire = stream;
    s.relayEpoch = epoch;
    s.relayAvailable = true;
    // Whatever the old relay may have lost goes out again on the new one.
    if (s.byteStream) s.byteStream->restart(Carrier::relay);
    s.reliableRelay->rearm();
    s.relayReadSignals.signal();
    s.signals.signal();
    s.discoverySignals.signal();
    // The host leads QUIC: unless both ends still hold the same ready
    // generation, it starts a new one.
    bool sameQUIC = s.quicReady && peerHello->quicReady && peerHello->quicEpoch == s.quicEpoch;
    if (role == RelayRole::host && !sameQUIC) directPathLost(s.quicEpoch, true);
    evaluateCarriers();
    recordRelayTunnelEvent(AccessDiagnosticEvent::Outcome::changed);
}

asio::awaitable<void> TraversalSession::runRelayTransmit(std::weak_ptr<TraversalSession> session,
                                                         std::shared_ptr<TraversalByteStream> byteStream) {
    std::shared_ptr<TraversalRelaySend> mailbox;
    if (auto alive = session.lock()) {
        auto reading = alive->isolated([](TraversalSession& self) { return self.state().reliableRelay; });
        mailbox = co_await std::move(reading);
    }
    if (!mailbox) co_return;
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    std::exception_ptr failure;
    try {
        auto transmitting = byteStream->transmit(
            Carrier::relay, [mailbox](ByteView packet) -> asio::awaitable<void> { return mailbox->write(packet); });
        co_await std::move(transmitting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (runtime::endedByCancellation(failure, token)) std::rethrow_exception(failure);
    auto alive = session.lock();
    if (!alive) co_return;
    auto reporting = alive->isolated([](TraversalSession& self) { self.relayLost(self.state().relayEpoch); });
    co_await std::move(reporting);
}

}  // namespace vantely
