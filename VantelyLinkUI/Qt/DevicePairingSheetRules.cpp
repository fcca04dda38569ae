/*
 * Turns the pairing phase, the joining flag and the application's state into what the sheet shows
 * and where its presses go: symbol names, text keys, the step after success and the model that
 * takes a join. The functions keep no state, so the same inputs give the same answer on every
 * pass. The success screen's rules all rest on one filter that decides which setup steps may
 * follow pairing.
 */
#include "VantelyLinkUI/Qt/DevicePairingSheetRules.hpp"

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessSectionActions.hpp"

namespace vantely {

std::string_view devicePairingSymbolName(const DevicePairingPhase& phase) {
    if (phase.is<DevicePairingPhase::Approval>()) return "ipad.and.iphone";
    if (phase.is<DevicePairingPhase::Complete>()) return "checkmark.shield.fill";
    if (phase.is<DevicePairingPhase::Failed>()) return "link.badge.plus";
    return "laptopcomputer.and.ipad";
}

std::string_view devicePairingTitleKey(bool isJoining) { return isJoining ? "group.join" : "pair.title"; }

std::optional<LinkPrimaryAction> devicePairingPendingAccessAction(std::optional<LinkPrimaryAction> primaryAction) {
    if (!primaryAction) return std::nullopt;
    // Without a default case, a compiler can warn when a new action is added and not sorted into
    // one of the two groups.
    switch (*primaryAction) {
    case LinkPrimaryAction::approve:
    case LinkPrimaryAction::openSharingSettings:
    case LinkPrimaryAction::retryNativeCheck:
    case LinkPrimaryAction::enable:
    case LinkPrimaryAction::resume:
    case LinkPrimaryAction::retryEnable: return primaryAction;
    case LinkPrimaryAction::addDevice:
    case LinkPrimaryAction::retrySetup:
    case LinkPrimaryAction::pause: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<LinkPrimaryAction> devicePairingPendingAccessAction(const LinkApplicationModel* application) {
    if (application == nullptr) return std::nullopt;
    return devicePairingPendingAccessAction(LinkStatusPresentation::primaryAction(*application));
}

std::string_view devicePairingDoneTextKey(std::optional<LinkPrimaryAction> pendingAccessAction) {
    // A step that keeps this computer reachable is named as everywhere else; anything else is done.
    const auto pending = devicePairingPendingAccessAction(pendingAccessAction);
    return pending ? primaryActionTitleKey(*pending) : "common.done";
}

// Any action counts as pending here, so the argument must already have been through
// devicePairingPendingAccessAction.
std::string_view devicePairingSuccessDetailKey(std::optional<LinkPrimaryAction> pendingAccessAction) {
    return pendingAccessAction ? "pair.successNeedsAccess" : "pair.successDetail";
}

// Expiry changes only the title and an invalid proof only the detail, and the latter only for the
// owner. Joining with an expired link gives "pair.expired", "group.joinError" and
// "group.pasteNew".
DevicePairingFailureKeys devicePairingFailureKeys(PairingError error, bool isJoining) {
    const std::string_view title = error == PairingError::expired ? "pair.expired" : "pair.errorTitle";
    if (isJoining) return {title, "group.joinError", "group.pasteNew"};
    return {title, error == PairingError::invalidProof ? "pair.invalidProof" : "pair.errorDetail", "pair.retry"};
}

DevicePairingModel* devicePairingJoinTarget(DevicePairingModel& model, LinkApplicationModel* application) {
    if (application == nullptr) return &model;
    auto& pairing = application->pairing();
    const auto& group = pairing.group();
    // No group and a group of one both pass; from two members on there is no target.
    if (group && group->members.size() > 1) return nullptr;
    return &pairing;
}

}  // namespace vantely
