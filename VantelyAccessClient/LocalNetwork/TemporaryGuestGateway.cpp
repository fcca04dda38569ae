/*
 * Takes one guest connection from registration to relay and cleans up after it. accept registers
 * the connection, runs runSession under a cancellation hook and hands the outcome to finish, which
 * runs as a separate task. runSession chains the handshake, the native preparation, the security
 * negotiation, the consent and the relay, and puts the lease into a slot shared with accept, so a
 * later failure still shows that the share was claimed. Cancellation and deadlines stop a session
 * by closing the shared connection object.
 */
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestGateway.hpp"

#include <exception>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessClient/Gateway/GatewayStreamDiagnostics.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeConsentRelay.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestConnection.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

namespace vantely {

namespace asio = runtime::asio;
using Stage = AccessDiagnosticEvent::Stage;

TemporaryGuestGateway::TemporaryGuestGateway(std::shared_ptr<TemporaryShareAuthority> authority,
                                             NativeScreenSharingConnector native, HostAccessClock clock,
                                             std::function<bool()> enhancedGuestQualified, EventHandler event)
    : authority_(std::move(authority)),
      native_(std::move(native)),
      clock_(std::move(clock)),
      enhancedGuestQualified_(std::move(enhancedGuestQualified)),
      event_(std::move(event)) {}

asio::awaitable<void> TemporaryGuestGateway::accept(GatewayByteStream stream, TemporaryGatewayPeerIdentity identity) {
    // Keeps the gateway alive across suspensions; the clean-up task takes a copy because it can
    // outlive this call.
    auto self = shared_from_this();
    const UUID id = UUID::random();
    auto connection = std::make_shared<TemporaryGuestConnection>(std::move(stream));
    // Used only before the connection is registered, so closing it is all there is to undo.
    auto refuse = [&](GatewayError error) {
        connection->close();
        return GatewayFailure(error);
    };
    if (!authority_->gate()->isAdmitted()) throw refuse(GatewayError::closed);
    // The callback owns the connection, so the registry can close it when the share's gate closes.
    if (!authority_->scopes()->registerStream(id, [connection] { connection->close(); }))
        throw refuse(GatewayError::capacity);

    AccessDiagnosticSpan span(Stage::temporarySession);
    // Filled by runSession right after the handshake. A return value would be lost when a later
    // step throws, and finish needs to know of the claim then too.
    auto leased = std::make_shared<std::optional<TemporaryGuestLease>>();
    auto token = co_await runtime::currentCancellation();
    std::exception_ptr failure;
    {
        auto whileRunning = token.onCancel([connection] { connection->close(); });
        try {
            auto running = runSession(connection, std::move(identity), leased, span.id());
            co_await std::move(running);
        } catch (...) {
            // A handler cannot co_await, so the exception is kept and the clean-up runs after the
            // block.
            failure = std::current_exception();
        }
    }
    span.finish(failure);
    connection->close();
    // The clean-up is a task of its own, so a cancelled caller still ends
    // the share it held; only the wait for it is the caller's.
    auto executor = co_await asio::this_coro::executor;
    // The lease and the failed flag are copied here, so the task depends on nothing in this
    // coroutine's frame.
    auto finishing = runtime::spawn(executor, [self, connection, id, failed = failure != nullptr, lease = *leased] {
        return self->finish(connection, id, failed, lease);
    });
    if (!token.isCancelled()) {
        auto joining = finishing.join();
        co_await std::move(joining);
    }
    // A relay that ended normally returns normally, even if the caller was cancelled just
    // afterwards.
    if (!failure) co_return;
    // Once cancelled, a closed stream is the cancellation's own doing.
    if (token.isCancelled()) runtime::throwTaskCancellation();
    std::rethrow_exception(failure);
}

// Decides whether this connection held the share. A guest that never claimed only gives back its
// challenge and its registration, and the share stays open to others.
asio::awaitable<void> TemporaryGuestGateway::finish(std::shared_ptr<TemporaryGuestConnection> connection, UUID id,
                                                    bool failed, std::optional<TemporaryGuestLease> lease) {
    bool holdsShare = lease.has_value();
    // The id is absent when the session failed before an offer was made.
    if (auto challenge = connection->challenge(); failed && challenge) {
        auto discarding = authority_->discardChallenge(*challenge);
        co_await std::move(discarding);
        // A claim that went through as the handshake's time ran out.
        if (!holdsShare) {
            // Asked after the discard: with the challenge gone, a claim still under way is
            // refused, so the answer can no longer change.
            auto asking = authority_->isLeasedTo(*challenge);
            holdsShare = co_await std::move(asking);
        }
    }
    authority_->scopes()->unregisterStream(id);
    if (!holdsShare) co_return;
    auto ending = authority_->end();
    co_await std::move(ending);
    // Sent once the authority has ended the share. After a claim that beat a timed-out handshake,
    // it is the only event sent.
    event_({TemporaryGuestEvent::Ended{}});
}

asio::awaitable<void> TemporaryGuestGateway::runSession(std::shared_ptr<TemporaryGuestConnection> connection,
                                                        TemporaryGatewayPeerIdentity identity,
                                                        std::shared_ptr<std::optional<TemporaryGuestLease>> leased,
                                                        UUID span) {
    auto close = [connection] { connection->close(); };
    // One limit spans offer, send, receive and claim: if the first two take 4 s, 6 s remain for
    // the proof and its claim.
    auto handshaking = withHandshakeDeadline(clock_, handshakeLimitSeconds, close, handshake(connection, identity));
    const TemporaryGuestLease lease = co_await std::move(handshaking);
    *leased = lease;
    // The slot is filled before the handler runs, so a handler that throws still leads to the
    // share being ended.
    event_({TemporaryGuestEvent::Claimed{}});

    // Nothing reaches the Screen Sharing server before the claim: the route
    // admits every holder of the channel, the proof is the only gate.
    auto token = co_await runtime::currentCancellation();
    // The caller may have been cancelled, or the connection closed, while the claim was under way.
    if (token.isCancelled()) runtime::throwTaskCancellation();
    if (connection->isClosed()) throw GatewayFailure(GatewayError::closed);
    PreparedNativeScreenSharing prepared = native_.prepare();
    connection->attachNative(prepared.stream);
    // start runs only while the gate admits; false means it did not run, and the session stops
    // here.
    if (!lease.withAdmission(prepared.start)) throw GatewayFailure(GatewayError::closed);
    connection->authorize(lease, token);

    const bool enhancedQualified = enhancedGuestQualified_();
    // A fresh limit that starts after the claim, so a slow handshake takes nothing from it.
    auto negotiating = withHandshakeDeadline(
        clock_, negotiationLimitSeconds, close,
        negotiateNativeSecurity(connection->peer(), prepared.stream, lease, enhancedQualified));
    const NativeGuestProfile profile = co_await std::move(negotiating);

    event_({TemporaryGuestEvent::WaitingForNativeConsent{}});
    {
        AccessDiagnosticSpan consent(Stage::nativeConsent);
        try {
            // Takes an absolute instant, unlike the two limits above: consent asked for at t
            // lapses at t + 120 s.
            auto consenting = awaitNativeConsent(prepared.stream, connection->peer(), clock_,
                                                 clock_.read().instant + consentLimit, close, lease, profile);
            co_await std::move(consenting);
        } catch (...) {
            consent.finish(std::current_exception());
            throw;
        }
        consent.finish();
    }

    // Moves the gate from the invitation's window to the connected one before any relaying. It
    // throws when the share ran out while the user was deciding, and then Connected is never sent.
    auto marking = authority_->markConnected(lease.id);
    co_await std::move(marking);
    // Repeated because the gate's deadline has just moved.
    connection->authorize(lease, token);
    // Read after the move, so the reported lifetime is the new window's, at most about 7200 s.
    const runtime::ContinuousInstant now = clock_.read().instant;
    event_({TemporaryGuestEvent::Connected{lease.id, lease.deadline() - now}});

    auto relaying = relay(connection, prepared.stream, lease, span);
    co_await std::move(relaying);
}

asio::awaitable<TemporaryGuestLease> TemporaryGuestGateway::handshake(
    std::shared_ptr<TemporaryGuestConnection> connection, TemporaryGatewayPeerIdentity identity) {
    auto offering = authority_->offer(identity);
    TemporaryGuestOffer offer = co_await std::move(offering);
    // Recorded before anything is sent, so that if the guest never answers, finish can free the
    // pending place at once instead of leaving it taken for up to 30 s.
    connection->setChallenge(offer.challenge.payload.id);
    auto sending = sendFramedJSON(std::move(offer), connection->peer());
    co_await std::move(sending);
    auto receiving = receiveFramedJSON<SignedPairing<TemporaryGuestProof>>(connection->peer());
    SignedPairing<TemporaryGuestProof> proof = co_await std::move(receiving);
    // Passes the channel's own identity along with the proof, so the authority can compare what
    // the guest signed with who is connected.
    auto claiming = authority_->claim(std::move(proof), std::move(identity));
    TemporaryGuestLease lease = co_await std::move(claiming);
    co_return lease;
}

asio::awaitable<void> TemporaryGuestGateway::relay(std::shared_ptr<TemporaryGuestConnection> connection,
                                                   GatewayByteStream native, TemporaryGuestLease lease, UUID span) {
    // Byte accounting runs on the system's continuous clock, as the host gateway's does.
    const runtime::Clock accounting = runtime::Clock::continuous();
    auto diagnostics = std::make_shared<GatewayStreamDiagnostics>(span, accounting.now(), &AccessDiagnostics::record);
    // The write permit uses the share's own admission object, so it follows the gate when that
    // moves or closes.
    auto bridging = bridgeReportedGatewayStreams(std::move(diagnostics), connection->peer(), std::move(native),
                                                 GatewayWritePermit::admittedBy(lease.admission),
                                                 [connection] { connection->close(); });
    co_await std::move(bridging);
}

}  // namespace vantely
