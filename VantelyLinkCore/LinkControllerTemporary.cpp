/*
 * Takes a temporary share from request to release: Preparing while the runtime starts it, Inviting
 * once its answer passes the checks, Connecting or WaitingForConsent as guest events arrive,
 * Active once a session is admitted. Other operations can run on the actor during an await, so a
 * resumed start or timer compares its captured generation with `shareGeneration_` before it acts
 * on the share. Starting, stopping and admitting a session each raise that number. Stops and
 * failures close admission first, publish the new state, and only then await the runtime's
 * release.
 */
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

#include "Platform/Runtime/PastCancellation.hpp"
#include "VantelyLinkCore/LinkController.hpp"
#include "VantelyLinkCore/LinkTimings.hpp"

namespace vantely {

namespace link_temporary {

/// A continuous-clock duration as a wall-clock offset.
LinkDate::duration wallOffset(runtime::Clock::duration duration) {
    // The cast truncates if the wall clock ticks more coarsely. Only shown dates are built from
    // it; the deadline and the timers use the continuous duration.
    return std::chrono::duration_cast<LinkDate::duration>(duration);
}

/// What a failed start shows: nothing after a cancellation, the runtime's
/// own reason when it gave one, else a generic failure.
std::optional<LinkProblem> problemOf(const std::exception_ptr& error, bool cancelled) {
    if (cancelled) return std::nullopt;
    try {
        // Rethrowing needs a non-null pointer. The caller has one whenever it has no share,
        // because the catch block is the only way past the attempt without an answer.
        std::rethrow_exception(error);
    } catch (const LinkFailure& failure) {
        return failure.code();
    } catch (...) {
        return LinkProblem::operationFailed;
    }
}

/// The summary of an invitation that is out, with the state it is in.
std::optional<TemporaryShareSummary> invitationSummary(const TemporaryShareState& share) {
    if (const auto* inviting = std::get_if<TemporaryShareState::Inviting>(&share.value)) return inviting->summary;
    if (const auto* connecting = std::get_if<TemporaryShareState::Connecting>(&share.value)) return connecting->summary;
    if (const auto* waiting = std::get_if<TemporaryShareState::WaitingForConsent>(&share.value))
        return waiting->summary;
    // Idle, Preparing, Active and Failed have no invitation out, so `handleOnActor` drops guest
    // progress in those states.
    return std::nullopt;
}

}  // namespace link_temporary

runtime::asio::awaitable<void> LinkController::startTemporary() {
    // The caller's own token: its cancellation handlers run at once on the
    // cancelling thread, not a hop later on the actor.
    const auto caller = co_await runtime::currentCancellation();
    auto starting = actor_.run([this, caller] { return runtime::pastCancellation(startTemporaryOnActor(caller)); });
    co_await std::move(starting);
}

runtime::asio::awaitable<void> LinkController::stopTemporary() {
    return actor_.run([this] { return runtime::pastCancellation(stopTemporaryOnActor()); });
}

runtime::asio::awaitable<void> LinkController::shutdown() { return stopTemporary(); }

runtime::asio::awaitable<void> LinkController::handle(LinkRuntimeEvent event) {
    return actor_.run([this, event = std::move(event)] { return runtime::pastCancellation(handleOnActor(event)); });
}

runtime::asio::awaitable<std::optional<URL>> LinkController::invitationURL(UUID requestID) {
    return actor_.run([this, requestID]() -> runtime::asio::awaitable<std::optional<URL>> {
        // `prepared_` is dropped as soon as a guest claims or waits, so the link is withdrawn
        // then, even if the deadline is still ahead.
        if (state_.temporaryShare.requestID() != requestID || !prepared_ || !invitationIsValid())
            co_return std::nullopt;
        co_return prepared_->invitationURL();
    });
}

runtime::asio::awaitable<void> LinkController::runEvents() {
    return actor_.run([this]() -> runtime::asio::awaitable<void> {
        const auto token = co_await runtime::currentCancellation();
        const auto events = runtime_.events();
        for (;;) {
            auto reading = events.next();
            std::optional<LinkRuntimeEvent> event = co_await std::move(reading);
            // An event that arrives after the cancellation is dropped unhandled.
            if (!event || token.isCancelled()) co_return;
            // The next event is read only after this one is done. For an ended guest that includes
            // the runtime's answer to the release.
            auto handling = runtime::pastCancellation(handleOnActor(std::move(*event)));
            co_await std::move(handling);
        }
    });
}

runtime::asio::awaitable<void> LinkController::startTemporaryOnActor(runtime::CancellationToken token) {
    if (state_.temporaryShare.requestID()) co_return;
    if (!state_.identity) {
        state_.problem = LinkProblem::identityUnavailable;
        publish();
        co_return;
    }
    if (const auto& capabilities = runtime_.capabilities(); !capabilities.temporarySharing) {
        // The runtime's own reason for not sharing wins over the generic one.
        state_.problem = capabilities.temporarySharingProblem.value_or(LinkProblem::remoteAccessUnavailable);
        publish();
        co_return;
    }
    const std::uint64_t generation = ++shareGeneration_;
    const TemporaryShareRequest request{UUID::random(), *state_.identity};
    const UUID id = request.id;
    // From here the state carries a request id, so a second start during the await returns at the
    // first check.
    state_.temporaryShare.value = TemporaryShareState::Preparing{id};
    state_.problem.reset();
    publish();

    std::optional<PreparedTemporaryShare> share;
    std::exception_ptr error;
    {
        // A cancelled start admits nobody from that moment, whatever the
        // runtime is still doing; the share itself ends on the actor.
        auto registration = token.onCancel([close = runtime_.closeTemporaryAdmission, weak = weak_from_this(),
                                            executor = actor_.executor(), id, generation] {
            // Runs on the cancelling thread, so it uses only the captured copies of the function
            // and the id, not the controller's state.
            close(id);
            // The state may be changed only on the actor, so the stop is sent there. It carries
            // the generation so that it cannot end a newer share.
            runtime::spawn(executor, [weak, id, generation]() -> runtime::asio::awaitable<void> {
                const auto controller = weak.lock();
                if (!controller) co_return;
                auto stopping = runtime::pastCancellation(controller->stopTemporaryIfCurrent(id, generation));
                co_await std::move(stopping);
            });
        });
        try {
            auto starting = runtime_.startTemporary(request);
            PreparedTemporaryShare answer = co_await std::move(starting);
            share.emplace(std::move(answer));
        } catch (...) {
            // A catch handler cannot contain `co_await`, so the error is kept and the failure,
            // which awaits a release, is dealt with after the block.
            error = std::current_exception();
        }
    }

    if (!share) {
        // A superseded attempt was already ended by whoever superseded it.
        if (generation != shareGeneration_) co_return;
        auto failing = fail(id, link_temporary::problemOf(error, token.isCancelled()));
        co_await std::move(failing);
        co_return;
    }
    // A stop raises the generation at once, but a cancellation's follow-up stop may still be
    // queued with the generation unchanged, so the token is asked as well.
    if (generation != shareGeneration_ || token.isCancelled()) {
        // Too late to be shown: the runtime still holds it, so release it.
        runtime_.closeTemporaryAdmission(id);
        auto releasing = releaseTemporary(id);
        co_await std::move(releasing);
        co_return;
    }
    if (!isAcceptable(*share, id)) {
        // The runtime may hold a share even though its answer is unusable, so this path releases
        // too, under the id that was requested rather than the one in the answer.
        auto failing = fail(id, LinkProblem::invalidRuntimeResponse);
        co_await std::move(failing);
        co_return;
    }
    acceptPreparedShare(std::move(*share), generation);
}

bool LinkController::isAcceptable(const PreparedTemporaryShare& share, UUID requestID) {
    if (share.requestID() != requestID) return false;
    const auto lifetime = share.invitationLifetime();
    // Zero and negative lifetimes are refused; one of exactly `longestInvitation` is accepted.
    if (lifetime <= runtime::Clock::duration::zero() || lifetime > linkTimings::longestInvitation) return false;
    const URL& url = share.invitationURL();
    // The scheme as written: a link in capitals is not one this runtime makes.
    const std::string_view text = url.absoluteString();
    if (text.substr(0, text.find(':')) != "https") return false;
    if (url.host().empty()) return false;
    if (url.user() || url.password()) return false;
    // An absent fragment and an empty one are both refused.
    return url.fragment() && !url.fragment()->empty();
}

void LinkController::acceptPreparedShare(PreparedTemporaryShare share, std::uint64_t generation) {
    const auto lifetime = share.invitationLifetime();
    // The deadline that decides validity is on the continuous clock, so setting the wall clock
    // moves only the date shown, not the end of the invitation.
    invitationDeadline_ = clock_.instant() + lifetime;
    // Must be built before the share is moved into `prepared_` below, since it reads the id and
    // route from it.
    const TemporaryShareSummary summary{share.requestID(), clock_.date() + link_temporary::wallOffset(lifetime),
                                        share.route()};
    prepared_ = std::move(share);
    state_.temporaryShare.value = TemporaryShareState::Inviting{summary};
    publish();
    // An invitation no guest turns into a session within its lifetime ends the share.
    scheduleExpiry(summary.id, generation, lifetime);
}

// Called only for the attempt in force and before a share is accepted, so there is no expiry timer
// to cancel. A null problem means the start was cancelled and shows Idle instead of Failed.
runtime::asio::awaitable<void> LinkController::fail(UUID requestID, std::optional<LinkProblem> problem) {
    runtime_.closeTemporaryAdmission(requestID);
    prepared_.reset();
    invitationDeadline_.reset();
    if (problem)
        state_.temporaryShare.value = TemporaryShareState::Failed{*problem};
    else
        state_.temporaryShare.value = TemporaryShareState::Idle{};
    state_.problem = problem;
    // Recorded before the await so that the snapshot shows the release under way and
    // `handleOnActor` accepts cleanup reports for this id.
    recordCleanup(LinkCleanupState::pending, requestID);
    publish();
    auto releasing = releaseTemporary(requestID);
    co_await std::move(releasing);
}

runtime::asio::awaitable<void> LinkController::stopTemporaryOnActor() {
    const auto current = state_.temporaryShare.requestID();
    if (!current) co_return;
    const UUID id = *current;
    // A start still awaiting the runtime finds the number changed when it resumes, and releases
    // its late share instead of showing it.
    ++shareGeneration_;
    runtime_.closeTemporaryAdmission(id);
    prepared_.reset();
    invitationDeadline_.reset();
    std::exchange(expirationTask_, {}).cancel();
    // Idle is set before the await, so a second stop arriving during the release finds no request
    // and returns.
    state_.temporaryShare.value = TemporaryShareState::Idle{};
    recordCleanup(LinkCleanupState::pending, id);
    publish();
    auto releasing = releaseTemporary(id);
    co_await std::move(releasing);
}

runtime::asio::awaitable<void> LinkController::releaseTemporary(UUID requestID) {
    // The release runs to its end even when the caller is cancelled meanwhile.
    auto stopping = runtime::runPastCancellation(actor_.executor(), runtime_.stopTemporary(requestID));
    const LinkCleanupState cleanup = co_await std::move(stopping);
    // If the answer is pending, the entry stays, and a later `CleanupUpdated` event with complete
    // removes it.
    recordCleanup(cleanup, requestID);
    publish();
}

runtime::asio::awaitable<void> LinkController::stopTemporaryIfCurrent(UUID requestID, std::uint64_t generation) {
    // The id alone is not enough, because a session keeps the id of its invitation. If the start
    // made the generation 1 and admission made it 2, the invitation's timer still carries 1 and is
    // turned away, while the session's timer carries 2 and passes.
    if (generation != shareGeneration_ || state_.temporaryShare.requestID() != requestID) co_return;
    auto stopping = stopTemporaryOnActor();
    co_await std::move(stopping);
}

void LinkController::scheduleExpiry(UUID requestID, std::uint64_t generation, runtime::Clock::duration after) {
    // One slot serves both the invitation and the session, so at most one expiry is meant to be
    // pending.
    expirationTask_.cancel();
    expirationTask_ =
        runtime::spawn(actor_.executor(), expireWhenDue(weak_from_this(), clock_, requestID, generation, after));
}

// Static, with its own clock and a weak pointer, so a long wait neither needs the controller nor
// keeps it alive.
runtime::asio::awaitable<void> LinkController::expireWhenDue(std::weak_ptr<LinkController> weak, LinkClock clock,
                                                             UUID requestID, std::uint64_t generation,
                                                             runtime::Clock::duration after) {
    bool due = true;
    try {
        auto sleeping = clock.sleep(after);
        co_await std::move(sleeping);
    } catch (...) {
        // Cancelled: the share moved on or the controller went.
        due = false;
    }
    if (!due) co_return;
    // The task runs on the actor's strand; a stop cancels this very task, so
    // the stop must outlast that.
    const auto controller = weak.lock();
    // From here the strong pointer keeps the controller alive until the stop has its answer.
    if (!controller) co_return;
    auto stopping = runtime::pastCancellation(controller->stopTemporaryIfCurrent(requestID, generation));
    co_await std::move(stopping);
}

bool LinkController::invitationIsValid() const {
    // Asked separately from the timer, so an overdue invitation is refused even if the timer task
    // has not run yet. Accepted at second 100 with a lifetime of 60, it is valid at 159 and no
    // longer at 160.
    return invitationDeadline_ && clock_.instant() < *invitationDeadline_;
}

runtime::asio::awaitable<void> LinkController::handleOnActor(LinkRuntimeEvent event) {
    const UUID id = event.requestID();
    if (std::holds_alternative<LinkRuntimeEvent::GuestEnded>(event.value)) {
        // The end of a guest counts in whatever state carries this request id, with no check of
        // the invitation's deadline.
        if (state_.temporaryShare.requestID() != id) co_return;
        auto stopping = stopTemporaryOnActor();
        co_await std::move(stopping);
        co_return;
    }
    if (const auto* update = std::get_if<LinkRuntimeEvent::CleanupUpdated>(&event.value)) {
        // Completed releases have left the map, so a late report cannot reopen one, and reports
        // for unknown requests are ignored.
        if (!cleanupByRequest_.contains(id)) co_return;
        recordCleanup(update->state, id);
        publish();
        co_return;
    }
    // A guest's progress counts only for the invitation that is out and still valid.
    const auto summary = link_temporary::invitationSummary(state_.temporaryShare);
    if (!summary || summary->id != id || !invitationIsValid()) co_return;
    auto& share = state_.temporaryShare.value;
    if (std::holds_alternative<LinkRuntimeEvent::GuestClaimed>(event.value)) {
        // A repeated claim, or one that arrives after the guest is already waiting, must not move
        // the share backwards.
        if (!std::holds_alternative<TemporaryShareState::Inviting>(share)) co_return;
        // Only the link goes. The deadline and its timer keep running, so the guest must still
        // connect within the invitation's lifetime.
        prepared_.reset();
        share = TemporaryShareState::Connecting{*summary};
        publish();
    } else if (std::holds_alternative<LinkRuntimeEvent::GuestWaiting>(event.value)) {
        // Reachable straight from Inviting as well as from Connecting; a repeat publishes nothing.
        if (std::holds_alternative<TemporaryShareState::WaitingForConsent>(share)) co_return;
        prepared_.reset();
        share = TemporaryShareState::WaitingForConsent{*summary};
        publish();
    } else if (const auto* connected = std::get_if<LinkRuntimeEvent::GuestConnected>(&event.value)) {
        const auto lifetime = connected->remainingLifetime;
        // A lifetime out of range leaves the share as it is, still subject to the invitation's
        // expiry. Exactly `longestSession` is accepted.
        if (lifetime <= runtime::Clock::duration::zero() || lifetime > linkTimings::longestSession) co_return;
        admitSession(*summary, connected->sessionID, lifetime);
    }
}

void LinkController::admitSession(const TemporaryShareSummary& summary, UUID sessionID,
                                  runtime::Clock::duration remainingLifetime) {
    // A guest may connect without a claim or wait before it, so the link can still be held here.
    prepared_.reset();
    invitationDeadline_.reset();
    std::exchange(expirationTask_, {}).cancel();
    // A new generation: the invitation's timer can no longer end the session,
    // even if its cancellation comes too late.
    const std::uint64_t generation = ++shareGeneration_;
    // Keeps the invitation's request id, by which later stops and guest events find the share, and
    // replaces the expiry date with the session's own.
    const TemporarySessionSummary session{summary.id, sessionID,
                                          clock_.date() + link_temporary::wallOffset(remainingLifetime), summary.route};
    state_.temporaryShare.value = TemporaryShareState::Active{session};
    publish();
    // The session now ends through the same timer path, carrying the new generation.
    scheduleExpiry(summary.id, generation, remainingLifetime);
}

}  // namespace vantely
