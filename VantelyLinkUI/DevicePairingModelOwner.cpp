// The owner's side: the invitation, its poll, the copied link and the approval.

#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkQRCode.hpp"

namespace vantely {

namespace asio = runtime::asio;

asio::awaitable<void> DevicePairingModel::startInvitation() {
    if (isPreview_) co_return;
    if (!coordinator_) {
        phase_.set(Phase{Phase::Failed{PairingError::unavailable}});
        co_return;
    }
    // Makes the attempt before this one stale. With generation_ at 2 this attempt holds token 3; a
    // cancel() raises the counter to 4, and 3 no longer matches.
    const auto token = ++generation_;
    phase_.set(Phase{Phase::Preparing{}});
    copied_.set(false);
    qrImage_.set(nullptr);
    auto span = openSpan(AccessDiagnosticEvent::Stage::pairingInvitation);
    auto coordinator = coordinator_;
    // Read before the first suspension: once the task is cancelled every
    // further await throws, and the withdrawal below must still run.
    const auto cancellation = co_await runtime::currentCancellation();
    // A failed step ends the attempt; only the attempt still current shows it.
    const auto fail = [&](const std::exception_ptr& failure) {
        span.finish(failure);
        if (!isStale(token)) phase_.set(Phase{Phase::Failed{devicePairingErrorCode(failure)}});
    };

    std::optional<PairingPreview> preview;
    std::exception_ptr failure;
    try {
        auto creating = coordinator->createInvitation(std::nullopt);
        preview = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(failure);
        co_return;
    }
    // Both tests are needed: cancel() or a newer attempt changes generation_, while cancelling the
    // calling task shows in the cancellation token alone.
    if (isStale(token) || cancellation.isCancelled()) {
        // Superseded while it was made: withdrawn, so no device can claim it.
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await coordinator->cancelInvitation();
        span.finish(std::make_exception_ptr(runtime::TaskCancelled()));
        co_return;
    }
    // Recorded before the link is read, so that a cancel() during that read can clear it.
    // copyLink() relies on this id to know which invitation is open.
    invitationID_ = preview->id;

    std::optional<URL> link;
    try {
        auto reading = coordinator->invitationURL(preview->id);
        link = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(failure);
        co_return;
    }
    // The read suspended: a newer attempt owns the state now.
    if (isStale(token)) {
        span.finish(std::make_exception_ptr(runtime::TaskCancelled()));
        co_return;
    }
    // The read can succeed without a link. The invitation is then shown with no picture, as
    // qrImage_ was cleared at the start.
    if (link) qrImage_.set(linkQRCode(link->absoluteString()));
    phase_.set(Phase{Phase::Invitation{*preview}});
    span.finish();
    // Started after the Invitation phase is set; otherwise an Approval phase set by the poll could
    // be overwritten by it.
    startPoll(pollInvitation(weak_from_this(), coordinator, clock_));
}

// Asks for the owner's status, pausing one second between rounds. It goes on after a claimant has
// appeared, so an invitation that expires while the user decides still ends in Failed; approve()
// is what stops it.
asio::awaitable<void> DevicePairingModel::pollInvitation(std::weak_ptr<DevicePairingModel> model,
                                                         std::shared_ptr<PairingCoordinator> coordinator,
                                                         runtime::Clock clock) {
    const auto cancellation = co_await runtime::currentCancellation();
    std::exception_ptr failure;
    try {
        while (!cancellation.isCancelled()) {
            auto asking = coordinator->ownerStatus();
            auto progress = co_await std::move(asking);
            if (cancellation.isCancelled()) co_return;
            auto alive = model.lock();
            if (alive) {
                // An answer without a group leaves the last known one in place.
                if (progress.group) alive->group_.set(progress.group);
                switch (progress.status) {
                case EnrollmentStatus::waiting:
                    // Waiting covers two situations: with no claimant yet the QR image stays up,
                    // and with one the image goes and the user is asked to approve.
                    if (progress.pending) {
                        alive->qrImage_.set(nullptr);
                        alive->phase_.set(Phase{Phase::Approval{*progress.pending}});
                    }
                    break;
                // Leaves the phase alone: on the owner's side approve() sets Complete, because it
                // knows the name of the admitted device.
                case EnrollmentStatus::approved: break;
                case EnrollmentStatus::denied: alive->phase_.set(Phase{Phase::Failed{PairingError::denied}}); break;
                case EnrollmentStatus::expired:
                    alive->qrImage_.set(nullptr);
                    alive->phase_.set(Phase{Phase::Failed{PairingError::expired}});
                    break;
                }
            }
            // Gives up the strong reference before the sleep; held across it, the poll would keep
            // the model alive for another second.
            alive.reset();
            // Any status but waiting is final, whether or not the model still exists.
            if (progress.status != EnrollmentStatus::waiting) co_return;
            co_await clock.sleep(std::chrono::seconds(1));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) endPoll(model, failure, cancellation);
}

asio::awaitable<void> DevicePairingModel::copyLink() {
    if (!invitationID_ || !coordinator_) co_return;
    // Copied so that it can be compared after the await: if invitation A was replaced by B
    // meanwhile, A's link must not reach the pasteboard.
    const auto invitation = *invitationID_;
    auto coordinator = coordinator_;
    std::optional<URL> link;
    try {
        auto reading = coordinator->invitationURL(invitation);
        link = co_await std::move(reading);
    } catch (...) {
        // A failed read is not reported, and copied_ keeps its value.
        co_return;
    }
    // Copy only the link of the invitation still open.
    if (!link || invitationID_ != invitation) co_return;
    // Becomes false when the platform has no writer or the writer reports failure.
    copied_.set(platform_.writePasteboard && platform_.writePasteboard(link->absoluteString()));
}

asio::awaitable<void> DevicePairingModel::approve() {
    if (isPreview_ || !coordinator_) co_return;
    const auto* approval = phase().as<Phase::Approval>();
    if (approval == nullptr) co_return;
    // Copied, because approval points into the phase that is replaced a few lines below, and the
    // device is needed again for the result or a retry.
    const auto pending = approval->pending;
    // Approving continues the current attempt, so generation_ is not raised. A cancel() during the
    // admission still makes the result stale.
    const auto token = generation_;
    // A poll left running could find the claimant still pending and set Approval again over the
    // Approving phase.
    pollTask_.cancel();
    phase_.set(Phase{Phase::Approving{}});
    approvalNeedsRetry_.set(false);
    auto span = openSpan(AccessDiagnosticEvent::Stage::pairingApproval);
    auto coordinator = coordinator_;

    std::optional<VerifiedDeviceGroup> admitted;
    std::exception_ptr failure;
    try {
        auto admitting = coordinator->admit(pending);
        admitted = co_await std::move(admitting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (isStale(token)) co_return;
        group_.set(std::move(admitted));
        qrImage_.set(nullptr);
        phase_.set(Phase{Phase::Complete{pending.device.name}});
        span.finish();
        co_return;
    }
    span.finish(failure);
    if (isStale(token)) co_return;
    const auto code = devicePairingErrorCode(failure);
    // Unavailable may pass, so the same claimant is offered again, and the restored Approval phase
    // lets a second approve() through its phase test. Other codes end the attempt: denied, for
    // example, gives Failed with denied.
    if (code == PairingError::unavailable) {
        phase_.set(Phase{Phase::Approval{pending}});
        approvalNeedsRetry_.set(true);
    } else {
        phase_.set(Phase{Phase::Failed{code}});
    }
}

}  // namespace vantely
