/*
 * Takes a share link through stage, prepare and connect, all run on one actor. stage fills
 * staged_, prepare trades it for pending_ and notes routeID_, and connect takes pending_ out and
 * installs its stream in the fence. Other operations can run while connect waits in its handshake,
 * so connect compares the fence's generation with the one its route was made in to learn that it
 * was overtaken.
 */
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestCoordinator.hpp"

#include <cstdint>
#include <exception>
#include <utility>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestClientFence.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestIdentity.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/StreamCancellation.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"

namespace vantely {

using runtime::asio::awaitable;

// All that connect needs from prepare, kept as one value so that connect can move it out whole and
// no longer depend on the coordinator's members for it.
struct TemporaryGuestCoordinator::Pending {
    TemporaryGuestRoute route;
    TemporarySharingLink link;
    TemporaryGuestRouteRequest request;
    /// The fence's generation when the route was made.
    std::int64_t generation = 0;
};

namespace {

/// The wall clock's whole second, toward zero.
std::int64_t currentGuestSecond(const HostAccessClock& clock) {
    HostAccessTime now = clock.read();
    require(now.hasMessageWallTime(), PairingError::unavailable);
    return now.wholeSeconds();
}

/// Opens the channel, requires the link's host on it, answers the host's
/// offer with the signed proof of the link's secret.
awaitable<void> proveLinkToHost(PreparedTemporaryGuestRoute prepared, TemporaryGuestRoute route,
                                TemporarySharingLink link, TemporaryGuestRouteRequest request, HostAccessClock clock) {
    // The parameters are taken by value, so this coroutine's frame keeps them alive through the
    // waits below.
    auto starting = prepared.start();
    TemporaryGatewayPeerIdentity host = co_await std::move(starting);
    // Done before the offer is read or anything is signed, so no proof of the link's secret goes
    // to a host other than the link's. The device's ID and key must both match, since the ID alone
    // is only a claim.
    require(host.invitationID == route.invitationID && host.hostID == route.hostID &&
                host.device.id == link.host().id && host.device.publicKey == link.host().publicKey &&
                host.channelBinding.size() == TemporaryTLSChannelBinding::length,
            PairingError::unauthorized);
    auto receiving = receiveFramedJSON<TemporaryGuestOffer>(prepared.stream);
    TemporaryGuestOffer offer = co_await std::move(receiving);
    // The clock is read after the offer has arrived, so the proof is made with the current second
    // and not with that of the handshake's start.
    TemporaryGuestProof proof = link.proof(offer, request.guest, host.channelBinding, currentGuestSecond(clock));
    auto signing = request.signer.sign(std::move(proof));
    SignedPairing<TemporaryGuestProof> signedProof = co_await std::move(signing);
    // The last step of the handshake: no answer is read, so returning means the proof was sent,
    // not that the host accepted it.
    auto sending = sendFramedJSON(std::move(signedProof), prepared.stream);
    co_await std::move(sending);
}

}  // namespace

TemporaryGuestCoordinator::TemporaryGuestCoordinator(const std::string& name, PairingDevice::Kind kind,
                                                     TemporarySharingNetworking networking, HostAccessClock clock,
                                                     const runtime::asio::any_io_executor& executor)
    : actor_(executor),
      networking_(std::move(networking)),
      clock_(std::move(clock)),
      name_(text::firstGraphemeClusters(name, maximumNameLength)),
      kind_(kind),
      fence_(std::make_shared<TemporaryGuestClientFence>()) {}

// Defined here because the unique_ptr member needs the complete Pending type to delete it, and the
// header only declares that type.
TemporaryGuestCoordinator::~TemporaryGuestCoordinator() = default;

// Runs on the actor, because the three members have no lock of their own. The generation advances
// even with no live stream, which also shuts out a connect that has yet to install one.
void TemporaryGuestCoordinator::cancelNow() {
    fence_->invalidate();
    staged_.reset();
    pending_.reset();
    routeID_.reset();
}

awaitable<PairingPreview> TemporaryGuestCoordinator::stage(URL shareURL) {
    return actor_.run([this, shareURL = std::move(shareURL)]() -> awaitable<PairingPreview> {
        co_await runtime::throwIfCancelled();
        // Comes before the parsing, so a link that turns out to be invalid or expired still drops
        // the earlier link, route and stream.
        cancelNow();
        auto link = TemporarySharingLink::parse(shareURL, currentGuestSecond(clock_));
        PairingPreview preview{link.invitationID(), link.host().name,
                               std::chrono::sys_seconds(std::chrono::seconds(link.expiresAt())),
                               PairingPreview::Kind::temporary};
        staged_.emplace(std::move(link));
        co_return preview;
    });
}

awaitable<TemporaryGuestRoute> TemporaryGuestCoordinator::prepare(UUID invitationID) {
    return actor_.run([this, invitationID]() -> awaitable<TemporaryGuestRoute> {
        co_await runtime::throwIfCancelled();
        require(networking_.isQualified, PairingError::unavailable);
        require(staged_.has_value() && !pending_, PairingError::alreadyClaimed);
        require(staged_->invitationID() == invitationID, PairingError::invalidLink);
        // The expiry second itself is too late: a link that expires at 1000 can be prepared at 999
        // but not at 1000.
        require(currentGuestSecond(clock_) < staged_->expiresAt(), PairingError::expired);

        // The identity and the request are made before any member changes, so a throw from either
        // leaves the link staged for another try.
        auto guest = TemporaryGuestIdentity::make(name_, kind_);
        const auto& host = staged_->host();
        TemporaryGuestRoute route{UUID::random(), staged_->invitationID(), host.id, host.name};
        auto request = TemporaryGuestRouteRequest::make(staged_->invitation(), guest.device, guest.signer,
                                                        guest.tlsIdentity);
        // Records the generation in which the route was made. closeConnection advances it but
        // leaves pending_ in place, so a route prepared before that call fails in connect with
        // GatewayError::closed.
        pending_ = std::make_unique<Pending>(Pending{route, *staged_, std::move(request), fence_->generation()});
        routeID_ = route.id;
        // Uses up the staged link, so a second prepare needs a new stage. `host` refers into
        // staged_ and must not be used after this.
        staged_.reset();
        co_return route;
    });
}

awaitable<GatewayByteStream> TemporaryGuestCoordinator::connect(UUID routeID, UUID invitationID, UUID hostID) {
    return actor_.run([this, routeID, invitationID, hostID]() -> awaitable<GatewayByteStream> {
        require(pending_ && pending_->route.id == routeID, PairingError::alreadyClaimed);
        require(pending_->route.invitationID == invitationID && pending_->route.hostID == hostID,
                PairingError::unauthorized);
        // Taken out before the first wait, so a second connect for the same route finds nothing
        // pending. A cancellation noticed on the next line has already used the route up.
        Pending pending = std::move(*std::exchange(pending_, nullptr));
        co_await runtime::throwIfCancelled();

        PreparedTemporaryGuestRoute prepared = networking_.prepareGuest(pending.request);
        GatewayByteStream stream = prepared.stream;
        // Refused when the fence was invalidated since prepare. The stream is not in the fence
        // then, so no later invalidate would reach it and it must be closed here.
        if (!fence_->install(pending.generation, stream)) {
            stream.close();
            throw GatewayFailure(GatewayError::closed);
        }
        AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::temporarySession);
        std::exception_ptr failure;
        try {
            auto installing = StreamCancellationGuard::install(stream.close);
            auto guard = co_await std::move(installing);
            // The limit counts from this clock reading: a handshake begun at instant 100 s has
            // until 130 s. Time spent before this point is not included.
            auto racing = raceHandshakeDeadline(
                clock_, clock_.read().instant + handshakeLimit, stream.close,
                proveLinkToHost(std::move(prepared), pending.route, pending.link, pending.request, clock_));
            co_await std::move(racing);
            guard.throwIfCancelled();
            // Catches an invalidate that came too late to make the handshake fail: a route made in
            // generation 5 is refused when the fence reads 6. No wait follows before the return.
            if (fence_->generation() != pending.generation) throw GatewayFailure(GatewayError::closed);
            span.finish();
            // The stream stays installed in the fence, which is how closeConnection, a cancel or
            // the next stage can still close it once the caller has it.
            co_return stream;
        } catch (...) {
            failure = std::current_exception();
        }
        // Every failure inside the try ends here: the span records it, the stream is closed, and
        // the caller gets the original error.
        span.finish(failure);
        stream.close();
        std::rethrow_exception(failure);
    });
}

awaitable<void> TemporaryGuestCoordinator::closeConnection() {
    return actor_.run([this]() -> awaitable<void> {
        // Leaves the staged link, so it can still be prepared after this call.
        fence_->invalidate();
        co_return;
    });
}

awaitable<void> TemporaryGuestCoordinator::cancel(UUID routeID) {
    return actor_.run([this, routeID]() -> awaitable<void> {
        // connect takes pending_ but leaves routeID_, so a cancel by route also stops a running
        // handshake or closes the stream it returned. A late cancel for an older route does not
        // touch a newer one.
        if (routeID_ == routeID) cancelNow();
        co_return;
    });
}

awaitable<void> TemporaryGuestCoordinator::cancel() {
    return actor_.run([this]() -> awaitable<void> {
        cancelNow();
        co_return;
    });
}

}  // namespace vantely
