/*
 * A peer's stream is registered on the actor, served by the caller's own coroutine, and cleaned up
 * on the actor again. The steps share one GatewayConnectionScope: a cancelled caller, the
 * handshake deadline and the relay can each end the connection by closing it, and the handshake
 * looks at it again after its longer waits. The scope also carries the challenge id from the
 * handshake to the clean-up, which uses it to discard the challenge and close the session at the
 * authority. Failures travel as exceptions up to serve, which cleans up first and rethrows
 * afterwards.
 */
#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessClient/Gateway/GatewayStreamDiagnostics.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// One connection of the host gateway: registration, the handshake under its
// deadline, the native side or the high-performance hold, and the clean-up
// that always removes every trace of it.

namespace vantely {

namespace asio = runtime::asio;
using Stage = AccessDiagnosticEvent::Stage;

namespace {

/// The key and binding sizes a paired peer's identity must have.
constexpr std::size_t peerKeyLength = 65;
constexpr std::size_t channelBindingLength = 32;

/// TaskCancelled when the task is cancelled, GatewayError::closed when the scope was closed meanwhile.
void throwIfEnded(const GatewayConnectionScope& scope, const runtime::CancellationToken& token) {
    // Cancellation is tested first because serve's cancel handler also closes the scope: a
    // cancelled caller then sees the cancellation and not GatewayError::closed.
    if (token.isCancelled()) runtime::throwTaskCancellation();
    if (scope.isClosed()) throw GatewayFailure(GatewayError::closed);
}

/// The offered policy must name this group, this host, and the peer device with the peer's own key.
void requireOfferNamesPeer(const HostAccessOffer& offer, const GatewayPeerIdentity& identity) {
    VerifiedDeviceGroup group = offer.policy.verify();
    // A device listed in the right group but under another key gives nullptr here and is refused
    // like a stranger.
    if (group.id != identity.groupID || offer.challenge.payload.hostID != identity.hostID ||
        group.memberWithKey(identity.deviceID, identity.publicKey) == nullptr) {
        throw PairingFailure(PairingError::unauthorized);
    }
}

}  // namespace

asio::awaitable<void> HostGateway::serve(GatewayByteStream stream, GatewayPeerIdentity identity) {
    auto self = shared_from_this();
    const UUID id = UUID::random();
    auto registering = actor_.run([self, id, stream]() { return self->registerConnection(id, stream); });
    // A refusal leaves serve here, before any clean-up is due: registerConnection has closed the
    // stream and put nothing in connections_.
    Registered registered = co_await std::move(registering);
    const auto& scope = registered.scope;
    AccessDiagnosticSpan span(Stage::hostSession);
    auto token = co_await runtime::currentCancellation();
    std::exception_ptr failure;
    {
        // Closing the scope is how a cancelled caller ends streams that are still waiting. The
        // inner block limits the handler to the time of serving.
        auto whileServing = token.onCancel([scope] { scope->close(); });
        try {
            auto running = runConnection(scope, stream, std::move(identity), registered.onDemandPolicy, span.id());
            co_await std::move(running);
        } catch (...) {
            // Kept for later because a catch handler cannot co_await, and the clean-up below has
            // to run before the error goes on.
            failure = std::current_exception();
        }
    }
    // Needed after a normal end too; after a cancellation or a missed deadline the scope has
    // already been closed once.
    scope->close();
    // Started before the cancellation check, as a task of its own, so the entry is removed even
    // when nobody waits for it.
    auto removing = onActor([self, id, scope] { return self->unregisterConnection(id, scope); });
    if (!token.isCancelled()) {
        // A caller that is not cancelled returns only after the removal has ended, so its slot no
        // longer counts by then.
        auto joining = removing.join();
        co_await std::move(joining);
    }
    span.finish(failure);
    if (failure) std::rethrow_exception(failure);
}

// Runs on the actor with no suspension between the checks and the insertion, so two peers cannot
// both take the last slot: with 7 entries the next peer is the eighth and gets in, the one after
// it finds 8 and gets GatewayError::capacity.
asio::awaitable<HostGateway::Registered> HostGateway::registerConnection(UUID id, GatewayByteStream stream) {
    auto refuse = [&](GatewayError error) {
        stream.close();
        return GatewayFailure(error);
    };
    if (stopped_ || !accepting_) throw refuse(GatewayError::closed);
    // Connections already closed but not yet cleaned up count too.
    if (connections_.size() >= connectionLimit) throw refuse(GatewayError::capacity);
    auto scope = std::make_shared<GatewayConnectionScope>(stream.close, stream.setAuthorizationDeadline);
    // closeAdmission works from any thread without the actor, so the latch may have closed while
    // accepting_ still reads true. Adding to the latch before the map means a refusal here leaves
    // no entry behind.
    if (!admission_.add(id, scope)) throw refuse(GatewayError::closed);
    connections_[id] = scope;
    // The mode is copied while on the actor, because the handshake that needs it runs outside and
    // must not read the field.
    co_return Registered{scope, onDemandPolicy_};
}

asio::awaitable<void> HostGateway::unregisterConnection(UUID id, std::shared_ptr<GatewayConnectionScope> scope) {
    // A pending challenge and an admitted session of this connection both go.
    if (auto challenge = scope->challengeID()) {
        auto discarding = authority_->discardChallenge(*challenge);
        co_await std::move(discarding);
        // A session's lease has the id of the challenge that admitted it, so the one stored id
        // serves both calls.
        auto closing = authority_->closeSession(*challenge);
        co_await std::move(closing);
    }
    // Reached after the authority has answered; until then the closed connection still takes one
    // of the places.
    connections_.erase(id);
    admission_.remove(id);
}

asio::awaitable<void> HostGateway::runConnection(std::shared_ptr<GatewayConnectionScope> scope, GatewayByteStream peer,
                                                 GatewayPeerIdentity identity, bool onDemandPolicy, UUID span) {
    // One fixed instant covers the whole handshake: an on-demand policy refresh, the peer's proof
    // and the native server's banner all draw on the same limit. The relay and the
    // high-performance hold come after it and are not bound by it.
    const runtime::ContinuousInstant deadline = clock_.read().instant + GatewayTimings::handshakeLimit;
    auto racing = raceHandshakeDeadline(clock_, deadline, [scope] { scope->close(); },
                                        handshake(scope, peer, std::move(identity), onDemandPolicy));
    Opened opened = co_await std::move(racing);
    auto token = co_await runtime::currentCancellation();
    // The scope may have been closed just as the handshake finished; without this check a relay
    // would start on an ended connection.
    throwIfEnded(*scope, token);
    if (!opened.stream) {
        auto holding = holdHighPerformance(peer);
        co_await std::move(holding);
        co_return;
    }
    auto diagnostics = std::make_shared<GatewayStreamDiagnostics>(span, clock_.read().instant, &AccessDiagnostics::record);
    // The permit is made from the first lease yet outlasts renewals, since each renewed lease
    // shares the same admission.
    auto relaying = bridgeReportedGatewayStreams(std::move(diagnostics), std::move(peer), std::move(*opened.stream),
                                                 GatewayWritePermit::admittedBy(opened.lease.admission),
                                                 [scope] { scope->close(); });
    co_await std::move(relaying);
}

asio::awaitable<HostGateway::Opened> HostGateway::handshake(std::shared_ptr<GatewayConnectionScope> scope,
                                                            GatewayByteStream peer, GatewayPeerIdentity identity,
                                                            bool onDemandPolicy) {
    auto token = co_await runtime::currentCancellation();
    if (onDemandPolicy) {
        auto refreshing = refreshPolicy();
        co_await std::move(refreshing);
    }
    throwIfEnded(*scope, token);
    // Checked before a challenge is issued: a 64-byte key, for example, ends here and leaves
    // nothing to discard at the authority.
    if (identity.publicKey.size() != peerKeyLength || identity.channelBinding.size() != channelBindingLength) {
        throw PairingFailure(PairingError::unauthorized);
    }
    auto issuing = authority_->issueChallenge(identity.deviceID, HostAccessRealm::user, identity.channelBinding);
    HostAccessOffer offer = co_await std::move(issuing);
    // Also on a closed scope, so the clean-up always discards the challenge.
    scope->setChallengeID(offer.challenge.payload.id);
    throwIfEnded(*scope, token);
    // Comes before the offer is sent, so a peer the policy does not name never receives a
    // challenge.
    requireOfferNamesPeer(offer, identity);

    auto offering = sendFramedJSON(offer, peer);
    co_await std::move(offering);
    auto receiving = receiveFramedJSON<SignedPairing<HostAccessProof>>(peer);
    SignedPairing<HostAccessProof> proof = co_await std::move(receiving);
    // The proof has to repeat the entire challenge payload, not just its id; an answer to some
    // other challenge stops here, before the authority sees it.
    if (!(proof.payload.challenge == offer.challenge.payload)) throw PairingFailure(PairingError::unauthorized);
    throwIfEnded(*scope, token);

    // The callback goes to the authority, so it holds the scope weakly: it does not keep a
    // finished connection's scope alive, and does nothing once that is gone.
    std::weak_ptr<GatewayConnectionScope> weakScope = scope;
    auto closeScope = [weakScope] {
        if (auto closing = weakScope.lock()) closing->close();
    };
    auto verifying = authority_->verifyProof(proof, identity.channelBinding, closeScope);
    HostSessionLease lease = co_await std::move(verifying);
    AccessDiagnostics::record(
        AccessDiagnosticEvent::make(UUID::random(), Stage::hostAdmission, AccessDiagnosticEvent::Outcome::succeeded));
    // From here renewSessions finds a session in the scope and renews it with this same binding;
    // before this it skips the connection.
    scope->apply(lease, identity.channelBinding);
    throwIfEnded(*scope, token);

    if (identity.localHighPerformance) {
        Bytes marker(highPerformanceMarker.begin(), highPerformanceMarker.end());
        auto marking = peer.sendChunk(std::move(marker), GatewayWritePermit::admittedBy(lease.admission));
        co_await std::move(marking);
        // No native stream was prepared on this path; the empty optional is what sends
        // runConnection to the hold instead of the relay.
        co_return Opened{std::nullopt, std::move(lease)};
    }
    auto opening = openNative(scope, peer, lease);
    Opened opened = co_await std::move(opening);
    co_return opened;
}

asio::awaitable<HostGateway::Opened> HostGateway::openNative(std::shared_ptr<GatewayConnectionScope> scope,
                                                             GatewayByteStream peer, HostSessionLease lease) {
    PreparedNativeScreenSharing prepared = native_.prepare();
    // Attached first: from here on the scope closes the native stream with the peer's.
    scope->attachNative(prepared.stream);
    AccessDiagnosticSpan span(Stage::nativeConnection);
    try {
        // The connection starts inside the admission, so a session ended since the proof does not
        // reach the server; a false result is reported as unauthorized.
        if (!lease.withAdmission([&] { prepared.start(); })) {
            throw PairingFailure(PairingError::unauthorized);
        }
        // These bytes are taken off the native stream here, so they must be passed on by hand: the
        // relay only carries what follows them.
        auto reading = prepared.stream.receiveExactly(NativeRFBBanner::length);
        Bytes banner = co_await std::move(reading);
        if (!NativeRFBBanner::isValid(banner)) throw GatewayFailure(GatewayError::nativeUnavailable);
        auto forwarding = peer.sendChunk(std::move(banner), GatewayWritePermit::admittedBy(lease.admission));
        co_await std::move(forwarding);
    } catch (...) {
        span.finish(std::current_exception());
        throw;
    }
    span.finish();
    co_return Opened{prepared.stream, lease};
}

asio::awaitable<void> HostGateway::holdHighPerformance(GatewayByteStream peer) {
    // The peer speaks no more on this stream: its end is the session's normal end.
    auto receiving = peer.receiveChunk(1);
    std::optional<Bytes> chunk = co_await std::move(receiving);
    // An empty result is the end of the stream and returns normally; a single received byte
    // already breaks the protocol.
    if (chunk) throw GatewayFailure(GatewayError::invalidFrame);
}

}  // namespace vantely
