// The claimant's side: the pasted join link, the claim and its poll.

#include <string_view>
#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// The longest pasted text read at all, in UTF-8 bytes; longer text is refused unread.
constexpr std::size_t devicePairingLongestPaste = 2048;

}  // namespace

// Tests the text, then lets the coordinator stage the link. A refusal sets deviceProblem_ and
// leaves phase_ alone, so the sheet stays on the step it was showing.
asio::awaitable<void> DevicePairingModel::stageJoinLink(std::vector<std::string> candidates) {
    if (isPreview_ || isManaging() || !coordinator_) co_return;
    if (!canJoinGroup()) {
        deviceProblem_.set(PairingError::conflict);
        co_return;
    }
    deviceProblem_.set(std::nullopt);
    // The size is tested before trimming, so surrounding blanks count: 2048 bytes pass, 2049 are
    // refused even if the last one is a space.
    if (candidates.empty() || candidates.front().size() > devicePairingLongestPaste) {
        deviceProblem_.set(PairingError::invalidLink);
        co_return;
    }
    auto url = URL::parse(text::trimmingWhiteSpace(candidates.front()));
    if (!url) {
        deviceProblem_.set(PairingError::invalidLink);
        co_return;
    }
    // The token is taken without raising generation_, because staging does not start a new
    // attempt. A cancel() during the await below makes it stale, and the preview is then dropped.
    const auto token = generation_;
    auto coordinator = coordinator_;
    std::optional<PairingPreview> preview;
    try {
        auto staging = coordinator->acceptIncomingLink(std::move(*url));
        preview = co_await std::move(staging);
    } catch (const PairingFailure& failure) {
        deviceProblem_.set(failure.code());
        co_return;
    } catch (...) {
        // An exception that is not a PairingFailure counts as a bad link here, whereas
        // devicePairingErrorCode() would turn it into unavailable.
        deviceProblem_.set(PairingError::invalidLink);
        co_return;
    }
    const auto cancellation = co_await runtime::currentCancellation();
    if (isStale(token) || cancellation.isCancelled()) co_return;
    isJoining_.set(true);
    phase_.set(Phase{Phase::JoinReady{std::move(*preview)}});
    isPresented_.set(true);
}

asio::awaitable<void> DevicePairingModel::pasteJoinLink() {
    std::vector<std::string> candidates;
    // Without a reader, or without text on the pasteboard, the list stays empty and
    // stageJoinLink() reports it as invalidLink.
    if (platform_.readPasteboard) {
        if (auto text = platform_.readPasteboard()) candidates.push_back(std::move(*text));
    }
    co_await stageJoinLink(std::move(candidates));
}

asio::awaitable<void> DevicePairingModel::join() {
    if (isPreview_ || !isPresented() || !canJoinGroup() || !coordinator_) co_return;
    if (!phase().is<Phase::JoinReady>()) co_return;
    const auto token = generation_;
    // Leaving JoinReady before the first suspension makes a second join() return at the phase test
    // above, so the link is not claimed twice.
    phase_.set(Phase{Phase::Approving{}});
    auto coordinator = coordinator_;
    const auto cancellation = co_await runtime::currentCancellation();

    // This Mac is alone in its own group (canJoinGroup): it leaves it, as
    // the joined group becomes its group.
    if (auto current = group()) {
        std::exception_ptr failure;
        try {
            auto leaving = coordinator->leaveGroup(current->id);
            co_await std::move(leaving);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed leave ends the join before the claim; group_ and preparation_ keep their
        // values.
        if (failure) {
            if (!isStale(token)) phase_.set(Phase{Phase::Failed{devicePairingErrorCode(failure)}});
            co_return;
        }
        // Done before the stale test: the group has been left by now, so the model must say so
        // even if the attempt was abandoned meanwhile.
        group_.set(std::nullopt);
        preparation_.set(Preparation{Preparation::Unlinked{}});
    }
    // An attempt abandoned while leaving must not go on to claim the link. The leave itself is not
    // undone.
    if (isStale(token) || cancellation.isCancelled()) co_return;

    std::optional<PendingPairingDevice> pending;
    std::exception_ptr failure;
    try {
        auto claiming = coordinator->claimIncoming();
        pending = co_await std::move(claiming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isStale(token)) phase_.set(Phase{Phase::Failed{devicePairingErrorCode(failure)}});
        co_return;
    }
    if (isStale(token) || cancellation.isCancelled()) co_return;
    phase_.set(Phase{Phase::JoinWaiting{*pending}});
    // The poll gets its own coordinator, clock and pending device, so it needs the model just to
    // publish an outcome and does not keep it alive.
    startPoll(pollJoin(weak_from_this(), coordinator, clock_, *pending));
}

// Asks for the claimant's status, pausing one second between rounds, until the claim is settled,
// the poll is cancelled or a request throws.
asio::awaitable<void> DevicePairingModel::pollJoin(std::weak_ptr<DevicePairingModel> model,
                                                   std::shared_ptr<PairingCoordinator> coordinator,
                                                   runtime::Clock clock, PendingPairingDevice pending) {
    const auto cancellation = co_await runtime::currentCancellation();
    std::exception_ptr failure;
    try {
        while (!cancellation.isCancelled()) {
            auto asking = coordinator->queryClaimantStatus();
            auto progress = co_await std::move(asking);
            // Tested again after the await, since cancel() may have run meanwhile. Polls carry no
            // generation token, so this test is what drops a late answer.
            if (cancellation.isCancelled()) co_return;
            switch (progress.status) {
            case EnrollmentStatus::waiting: break;
            case EnrollmentStatus::approved:
                if (auto alive = model.lock()) {
                    alive->group_.set(std::move(progress.group));
                    alive->preparation_.set(Preparation{Preparation::Ready{}});
                    alive->localDeviceID_.set(pending.device.id);
                    // Set last, so whoever reacts to Complete already finds the group, the Ready
                    // state and the local device id in place.
                    alive->phase_.set(Phase{Phase::Complete{pending.device.name}});
                }
                co_return;
            case EnrollmentStatus::denied: fail(PairingError::denied);
            case EnrollmentStatus::expired: fail(PairingError::expired);
            }
            co_await clock.sleep(std::chrono::seconds(1));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) endPoll(model, failure, cancellation);
}

}  // namespace vantely
