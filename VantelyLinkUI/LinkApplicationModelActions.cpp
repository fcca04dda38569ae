/*
 * Carries out the setup, persistent-access and group actions by driving the controller, the
 * pairing model and the gateway in a fixed order. Identity comes before pairing, and pausing
 * access comes before leaving or creating a group. Actions that change the controller's state and
 * need the result at once call refreshSnapshot() before they decide. Services are copied into
 * locals before an await, so they stay alive while the coroutine is suspended.
 */
#include <exception>
#include <string>

#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyLinkCore/LinkProblem.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationFlagGuard.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {

// Needs a controller: callers check controller_ before they get here.
runtime::asio::awaitable<void> LinkApplicationModel::refreshSnapshot() {
    const auto controller = controller_;
    auto current = co_await controller->snapshot();
    snapshot_.set(std::move(current));
}

runtime::asio::awaitable<void> LinkApplicationModel::prepareMac() {
    if (isPreview_ || isPreparingMac() || !controller_) co_return;
    // Raised before the first suspension, so a second call finds the flag set and returns.
    // presentPairing() uses the same flag, which keeps the two from overlapping.
    const LinkApplicationFlagGuard preparing(isPreparingMac_);
    const AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::identity, clock_);
    const auto controller = controller_;
    co_await controller->setUpIdentity();
    co_await refreshSnapshot();
    if (!snapshot().identity) {
        // Without an identity the span ends as a failure and pairing is not prepared.
        span.finish(std::make_exception_ptr(LinkFailure(LinkProblem::identityUnavailable)));
        co_return;
    }
    // Ends the span before pairing starts, so it measures the identity stage alone.
    span.finish();
    const auto pairing = pairing_;
    co_await pairing->prepare();
}

runtime::asio::awaitable<void> LinkApplicationModel::checkNativeService() {
    if (isPreview_ || isCheckingNativeService() || !controller_) co_return;
    const LinkApplicationFlagGuard checking(isCheckingNativeService_);
    // The copy lives in this coroutine's frame, so the callable outlasts the awaitable it
    // returned.
    const auto read = readNative_;
    const auto readiness = co_await read();
    nativeReadiness_.set(readiness);
    const auto controller = controller_;
    co_await controller->updateNativeService(readiness.service);
    // Clears only the guest-consent problem, and only once guest access is available; another
    // problem stays in the snapshot.
    if (readiness.guest == NativeSharingReadiness::Guest::available &&
        snapshot().problem == LinkProblem::nativeGuestConsentUnavailable) {
        co_await controller->clearProblem();
        co_await refreshSnapshot();
    }
}

runtime::asio::awaitable<void> LinkApplicationModel::presentPairing() {
    if (isPreview_ || isPreparingMac() || pairing_->isManaging() || pairing_->isPresented() || !controller_)
        co_return;
    const LinkApplicationFlagGuard preparing(isPreparingMac_);
    const auto controller = controller_;
    co_await controller->setUpIdentity();
    co_await refreshSnapshot();
    if (!snapshot().identity) co_return;
    const auto pairing = pairing_;
    // An unlinked Mac gets a new group; in the other states the existing preparation is run again.
    if (pairing->preparation().is<DevicePairingPreparation::Unlinked>())
        co_await pairing->createGroup();
    else
        co_await pairing->prepare();
    // The preparation is read afresh because either call above can end without a usable group, and
    // then no invitation is shown.
    if (pairing->preparation().is<DevicePairingPreparation::Ready>() && pairing->group()) pairing->presentInvitation();
}

// Works through the prerequisites in order: pairing, then a verified listener, then the worker.
// For example, a paired Mac whose service is notDetected only gets the sharing settings opened,
// while another unverified state triggers a new check.
runtime::asio::awaitable<void> LinkApplicationModel::enablePersistentAccess() {
    if (isPreview_ || !persistentAccess_->canEnable() || !controller_) co_return;
    // One missing prerequisite per call; the caller calls again for the next.
    if (!isPairingReady()) {
        co_await prepareMac();
        co_return;
    }
    const auto readiness = nativeReadiness();
    if (readiness.isVerifiedListener()) {
        const auto persistentAccess = persistentAccess_;
        // The controls are dereferenced below, so they must be present.
        if (!persistentAccess->canEnable() || !persistentAccess->controls()) co_return;
        const auto enable = persistentAccess->controls()->enable;
        co_await persistentAccess->perform(PersistentAccessOperation::enabling, enable);
    } else if (readiness.service == NativeScreenSharingStatus::notDetected) {
        openSharingSettings();
    } else {
        co_await checkNativeService();
    }
}

// A pause needs worker controls, a model that is not terminated, no operation in progress, and
// access that is currently enabled.
bool LinkApplicationModel::canPause() const {
    const auto& persistentAccess = *persistentAccess_;
    return persistentAccess.controls() && !persistentAccess.terminated() && !persistentAccess.state().operation &&
           persistentAccess.isEnabled();
}

runtime::asio::awaitable<void> LinkApplicationModel::pausePersistentAccess() {
    if (isPreview_ || !canPause()) co_return;
    // Before the first suspension: no session is admitted once the pause began.
    if (gateway_) gateway_->closeAdmission();
    const auto persistentAccess = persistentAccess_;
    // The worker is paused first, then host access is deactivated but not for good, and the
    // controller is told last. A missing controller skips only that last step.
    co_await persistentAccess->pause();
    co_await deactivateHostAccess(false);
    if (const auto controller = controller_) co_await controller->disablePersistent();
}

runtime::asio::awaitable<void> LinkApplicationModel::leaveGroup(bool dissolve) {
    if (isPreview_) co_return;
    // When there is nothing to pause this returns at once, and leaving the group still goes ahead.
    co_await pausePersistentAccess();
    const auto pairing = pairing_;
    co_await pairing->leaveGroup(dissolve);
}

runtime::asio::awaitable<void> LinkApplicationModel::createGroup() {
    // No guard of its own: in a preview the pairing model refuses.
    co_await pausePersistentAccess();
    const auto pairing = pairing_;
    co_await pairing->createGroup();
    // Creation reports its outcome through the preparation, so the invitation opens only if that
    // ended as Ready.
    if (pairing->preparation().is<DevicePairingPreparation::Ready>()) pairing->presentInvitation();
}

// Leaves snapshot_ as it is; this method does not read the controller's state back.
runtime::asio::awaitable<void> LinkApplicationModel::clearProblem() {
    if (const auto controller = controller_) co_await controller->clearProblem();
}

// The check is needed because a preview model also holds a platform and would otherwise open the
// real system settings.
void LinkApplicationModel::openSharingSettings() {
    if (!isPreview_) platform_.openURL(std::string(sharingSettingsURL));
}

void LinkApplicationModel::openLocalNetworkSettings() {
    if (!isPreview_) platform_.openURL(std::string(localNetworkSettingsURL));
}

}  // namespace vantely
