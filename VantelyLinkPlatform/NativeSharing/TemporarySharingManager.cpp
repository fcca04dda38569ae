/*
 * Takes a share from admission at the fence through the consent probe, the signed invitation, the
 * host route and the publication to the finished link. Whatever a step opens is attached to the
 * request id, and the id is checked again after waits, so closing it from any thread ends the
 * start at its next check. Once a route exists it is entered in the table, where the stop finds
 * it. A failure of an admitted start comes back to one place, which closes the id, tears down,
 * emits the result and rethrows the first error.
 */
#include "VantelyLinkPlatform/NativeSharing/TemporarySharingManager.hpp"

#include <chrono>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeGuestReadinessProbe.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestGateway.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyLinkCore/LinkProblem.hpp"

namespace vantely {

using runtime::asio::awaitable;

TemporarySharingManager::TemporarySharingManager(const runtime::asio::any_io_executor& executor,
                                                 TemporarySharingServices services,
                                                 std::shared_ptr<TemporaryRequestFence> fence,
                                                 std::shared_ptr<TemporaryRuntimeEvents> events)
    : actor_(executor), services_(std::move(services)), fence_(std::move(fence)), events_(std::move(events)) {}

awaitable<PreparedTemporaryShare> TemporarySharingManager::start(TemporaryShareRequest request) {
    // A cancelled start still cleans up after itself: its steps fail at the
    // next fence check, and the failure's stop and event run to their end.
    return actor_.run([this, request = std::move(request)] { return runtime::pastCancellation(startOnActor(request)); });
}

awaitable<PreparedTemporaryShare> TemporarySharingManager::startOnActor(TemporaryShareRequest request) {
    const UUID id = request.id;
    // A refusal leaves from here without close, stop or event: the id may belong to a start still
    // running, which that clean-up would end.
    fence_->open(id);
    starting_.insert(id);
    // A catch handler cannot co_await, so the error is kept and the clean-up runs after the block,
    // when the cancellation handler is already gone.
    std::exception_ptr failure;
    {
        const runtime::CancellationToken token = co_await runtime::currentCancellation();
        // Closing the id is all the handler does: it runs on the cancelling
        // thread, and the fence never blocks.
        runtime::CancellationRegistration closing = token.onCancel([fence = fence_, id] { fence->close(id); });
        try {
            PreparedTemporaryShare share = co_await prepareShare(request);
            starting_.erase(id);
            co_return share;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Runs the attached callbacks first, so admission is shut before the slower teardown begins.
    fence_->close(id);
    // Must come before the stop, which answers pending and tears down nothing for an id still
    // listed as starting.
    starting_.erase(id);
    const LinkCleanupState cleanup = co_await stopOnActor(id);
    events_->emit({LinkRuntimeEvent::CleanupUpdated{id, cleanup}});
    std::rethrow_exception(failure);
}

// The consent probe comes first, while there is nothing yet to withdraw. A failure before the
// table entry is made leaves the stop no route to take down, and it answers complete.
awaitable<PreparedTemporaryShare> TemporarySharingManager::prepareShare(const TemporaryShareRequest& request) {
    const UUID& id = request.id;
    co_await requireGuestConsent(id);

    co_await ensureOpen(id);
    auto making = TemporaryShareAuthority::make(actor_.executor(), id, services_.signer, services_.clock);
    std::shared_ptr<TemporaryShareAuthority> authority = co_await std::move(making);
    // The weak pointer keeps the fence from holding the authority alive. If the id was closed
    // while the authority was being made, the callback runs at once and the check below throws.
    fence_->attach(
        [weak = std::weak_ptr(authority)] {
            if (auto share = weak.lock()) share->closeAdmission();
        },
        id);
    co_await ensureOpen(id);

    const PairingDevice& host = authority->invitation().payload.host;
    if (host.id != request.identity.id || host.publicKey != request.identity.publicKey)
        fail(LinkProblem::identityUnavailable);

    PreparedTemporaryHostRoute route = prepareRoute(request, authority);
    // Entered before publishing, so that a publication that fails or runs late still has its route
    // stopped and its invitation withdrawn.
    entries_.insert_or_assign(id, Entry{authority, route});
    fence_->attach(route.closeAdmission, id);

    co_await publish(route, authority->invitation(), id);

    co_await ensureOpen(id);
    const TemporarySharingLink link = co_await authority->activeLink();
    URL invitationURL = link.shareURL();

    // Measured after publishing, so the time that took is already gone from it. A deadline 595 s
    // ahead passes, as does exactly 600 s; 0 s and 601 s fail.
    const auto lifetime = authority->admissionDeadline() - services_.clock.read().instant;
    if (lifetime <= PreparedTemporaryShare::Duration::zero() || lifetime > std::chrono::seconds(invitationLimitSeconds))
        fail(LinkProblem::invalidRuntimeResponse);
    // The route is carried over by case name, so the names must match those of LinkRoute.
    co_return PreparedTemporaryShare(id, std::move(invitationURL), lifetime,
                                     *caseNamed<LinkRoute>(caseName(route.route)));
}

awaitable<void> TemporarySharingManager::requireGuestConsent(const UUID& id) {
    const runtime::CancellationToken token = co_await runtime::currentCancellation();
    PreparedNativeScreenSharing connection = services_.native.prepare();
    // Closing the request closes the probe's connection, and the probe with it.
    fence_->attach([close = connection.stream.close] { close(); }, id);
    // Follows the attach on purpose: for an id already closed the attach has just closed the
    // connection, and this stops the start before it probes.
    co_await ensureOpen(id);
    const bool enhanced = services_.enhancedGuestQualified();
    bool ready = true;
    try {
        auto probing = NativeGuestReadinessProbe::requireGuestConsent(std::move(connection), services_.clock, enhanced);
        co_await std::move(probing);
    } catch (...) {
        // The server's own reason stays here: the user can act only on "no consent prompt".
        ready = false;
    }
    // Checked before the verdict, because a probe broken off by cancellation also lands in the
    // catch and would otherwise be reported as missing consent.
    if (token.isCancelled()) throw runtime::TaskCancelled();
    if (!ready) fail(LinkProblem::nativeGuestConsentUnavailable);
}

PreparedTemporaryHostRoute TemporarySharingManager::prepareRoute(
    const TemporaryShareRequest& request, const std::shared_ptr<TemporaryShareAuthority>& authority) {
    // Captures the events and the id rather than the manager, so the gateway can report without
    // depending on the manager's lifetime.
    auto report = [events = events_, id = request.id](const TemporaryGuestEvent& event) {
        events->emitGuestEvent(event, id);
    };
    // The route owns the gateway through its accept; the manager keeps none.
    auto gateway = std::make_shared<TemporaryGuestGateway>(authority, services_.native, services_.clock,
                                                           services_.enhancedGuestQualified, std::move(report));
    auto accept = [gateway](GatewayByteStream stream, TemporaryGatewayPeerIdentity identity) {
        return gateway->accept(std::move(stream), std::move(identity));
    };
    return services_.networking.prepareHost(
        TemporaryHostRouteRequest::make(authority->invitation(), services_.signer, std::move(accept)));
}

awaitable<void> TemporarySharingManager::publish(const PreparedTemporaryHostRoute& route,
                                                 const SignedPairing<TemporaryInvitation>& invitation,
                                                 const UUID& id) {
    // One instant serves both the sleeper and the final check: a clock reading of 100 s gives 110
    // s, and a publisher that finishes at exactly 110 s is late.
    const runtime::ContinuousInstant deadline =
        services_.clock.read().instant + std::chrono::seconds(publishLimitSeconds);
    std::vector<awaitable<void>> racing;
    racing.push_back(publishAndStart(route, invitation, id));
    racing.push_back(closeAtDeadline(deadline, id));
    try {
        auto first = runtime::race(std::move(racing));
        co_await std::move(first);
    } catch (...) {
        // Shuts admission for a failure of either racer before the error travels on; closing an id
        // the deadline has already closed runs nothing.
        fence_->close(id);
        throw;
    }
    // A publisher that finished just as the deadline came is late all the same.
    if (services_.clock.read().instant >= deadline) throw GatewayFailure(GatewayError::handshakeTimedOut);
}

// Takes its arguments by value, so its frame owns them while it races. The route starts only after
// the service has answered Ok.
awaitable<void> TemporarySharingManager::publishAndStart(PreparedTemporaryHostRoute route,
                                                         SignedPairing<TemporaryInvitation> invitation, UUID id) {
    co_await ensureOpen(id);
    // Named, not a temporary of the co_await: g++ 12 frees such temporaries twice.
    TemporarySharingCommand command{TemporarySharingCommand::Publish{std::move(invitation)}};
    auto sending = services_.transport.send(std::move(command));
    const TemporarySharingReply reply = co_await std::move(sending);
    if (!std::holds_alternative<TemporarySharingReply::Ok>(reply.value)) throw PairingFailure(PairingError::unavailable);
    // The id may have been closed while the service was answering; without this check the route
    // would still be started.
    co_await ensureOpen(id);
    co_await route.start();
    co_await ensureOpen(id);
}

// Never returns normally, so it can win the race only as a failure. It closes the id itself before
// it throws, so the attached callbacks run before its error reaches the race.
awaitable<void> TemporarySharingManager::closeAtDeadline(runtime::ContinuousInstant deadline, UUID id) {
    co_await services_.clock.sleepUntil(deadline);
    fence_->close(id);
    throw GatewayFailure(GatewayError::handshakeTimedOut);
}

awaitable<void> TemporarySharingManager::ensureOpen(const UUID& id) const {
    fence_->ensureOpen(id, co_await runtime::currentCancellation());
}

}  // namespace vantely
