/*
 * Holds what both pairing roles share: building the model, opening the sheet in a role, abandoning
 * or repeating an attempt, and the one poll task. Coroutines take generation_ as their token;
 * cancel() raises it, so they drop results that arrive afterwards. Once an invitation or a claim
 * exists, its poll goes to startPoll(), which first cancels the one before. A poll that throws
 * ends in endPoll(), where the exception becomes a code for the Failed phase unless it was a
 * cancellation.
 */
#include "VantelyLinkUI/DevicePairingModel.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {

PairingError devicePairingErrorCode(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PairingFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    return PairingError::unavailable;
}

std::shared_ptr<DevicePairingModel> DevicePairingModel::create(std::shared_ptr<PairingCoordinator> coordinator,
                                                               LinkPlatform platform, runtime::Clock clock) {
    // Must be owned by a shared_ptr: the polls are started with weak_from_this().
    return std::make_shared<DevicePairingModel>(PassKey{}, std::move(coordinator), std::move(platform),
                                                std::move(clock), false);
}

DevicePairingModel::DevicePairingModel(PassKey, std::shared_ptr<PairingCoordinator> coordinator,
                                       LinkPlatform platform, runtime::Clock clock, bool isPreview)
    : isPreview_(isPreview),
      coordinator_(std::move(coordinator)),
      platform_(std::move(platform)),
      clock_(std::move(clock)) {}

// The poll loops keep asking the coordinator while the status is waiting, even when the model can
// no longer be locked, so they have to be cancelled here.
DevicePairingModel::~DevicePairingModel() { pollTask_.cancel(); }

bool DevicePairingModel::canJoinGroup() const {
    const auto& current = group();
    if (!current) return true;
    const auto& local = localDeviceID();
    // Members {A} with local id A give true, {A, B} give false. While the local id is unset, a
    // group with members gives false; an empty member list gives true.
    return std::all_of(current->members.begin(), current->members.end(),
                       [&](const PairingDevice& member) { return local && member.id == *local; });
}

void DevicePairingModel::presentInvitation() {
    isJoining_.set(false);
    phase_.set(Phase{Phase::Preparing{}});
    approvalNeedsRetry_.set(false);
    isPresented_.set(true);
}

void DevicePairingModel::beginJoining() {
    if (!canJoinGroup() || isManaging()) return;
    isJoining_.set(true);
    deviceProblem_.set(std::nullopt);
    phase_.set(Phase{Phase::JoinInput{}});
    isPresented_.set(true);
}

runtime::asio::awaitable<void> DevicePairingModel::cancel() {
    // Raised before the first suspension, so results already under way are stale at once.
    ++generation_;
    cancelPoll();
    qrImage_.set(nullptr);
    invitationID_.reset();
    if (!coordinator_) co_return;
    // Keep the model's state for the coordinator's clean-up even when the
    // caller is being cancelled: the withdrawal must still be sent.
    auto coordinator = coordinator_;
    const bool throwing = co_await runtime::asio::this_coro::throw_if_cancelled();
    co_await runtime::asio::this_coro::throw_if_cancelled(false);
    co_await coordinator->cancelInvitation();
    co_await coordinator->dropIncoming();
    // The setting belongs to the whole chain of awaiting coroutines, so retry() and leaveGroup()
    // would go on with cancellation muted if it were not restored.
    co_await runtime::asio::this_coro::throw_if_cancelled(throwing);
}

runtime::asio::awaitable<void> DevicePairingModel::retry() {
    // Read before cancel() suspends, since the role may change meanwhile; the sheet may also
    // close, hence the test after it.
    const bool joining = isJoining();
    co_await cancel();
    if (!isPresented()) co_return;
    if (joining) {
        deviceProblem_.set(std::nullopt);
        phase_.set(Phase{Phase::JoinInput{}});
    } else {
        co_await startInvitation();
    }
}

void DevicePairingModel::startPoll(runtime::asio::awaitable<void> poll) {
    cancelPoll();
    pollTask_ = runtime::spawn(runtime::MainActor::executor(), std::move(poll));
}

void DevicePairingModel::cancelPoll() {
    pollTask_.cancel();
    pollTask_ = {};
}

AccessDiagnosticSpan DevicePairingModel::openSpan(AccessDiagnosticEvent::Stage stage) const {
    return AccessDiagnosticSpan(stage, clock_);
}

void DevicePairingModel::endPoll(const std::weak_ptr<DevicePairingModel>& model, const std::exception_ptr& error,
                                 const runtime::CancellationToken& token) {
    // Whatever a cancelled poll's last request ended with, it ends silently.
    if (token.isCancelled() || runtime::isTaskCancellation(error)) return;
    if (auto alive = model.lock()) alive->phase_.set(Phase{Phase::Failed{devicePairingErrorCode(error)}});
}

}  // namespace vantely
