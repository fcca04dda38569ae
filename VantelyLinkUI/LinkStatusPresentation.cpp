/*
 * Reduces the state of the application model to one value, a persistent-access presentation or a
 * setup step, and derives the symbol, the text keys and the offered action from it. Data flows one
 * way: the model is copied into plain inputs, `decide` picks the value, and the accessors look it
 * up in switches. The overloads that take a model only make that copy and forward it. Offering and
 * enabling are separate questions, so an action can be offered while it is disabled.
 */
#include "VantelyLinkUI/LinkStatusPresentation.hpp"

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {
namespace {

using LinkStatusWorker = PersistentAccessPresentation;
using LinkStatusSetup = LinkStatusPresentation::Setup;

std::string_view linkStatusWorkerSymbol(LinkStatusWorker presentation) {
    switch (presentation) {
    case LinkStatusWorker::checking:
    case LinkStatusWorker::starting:
        return "clock";
    case LinkStatusWorker::off:
    case LinkStatusWorker::paused:
        return "pause.circle";
    case LinkStatusWorker::approval:
    case LinkStatusWorker::backgroundDisabled:
        return "hand.raised.circle";
    case LinkStatusWorker::available:
        return "checkmark.circle.fill";
    case LinkStatusWorker::policy:
    case LinkStatusWorker::network:
    case LinkStatusWorker::unreachable:
        return "arrow.clockwise.circle";
    case LinkStatusWorker::pausePending:
    case LinkStatusWorker::storageFailure:
        return "exclamationmark.circle";
    case LinkStatusWorker::unavailable:
        return "wrench.and.screwdriver";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new case is left out.
    return "clock";
}

std::optional<LinkPrimaryAction> linkStatusWorkerAction(LinkStatusWorker presentation) {
    switch (presentation) {
    case LinkStatusWorker::checking:
    case LinkStatusWorker::starting:
    case LinkStatusWorker::unavailable:
        return std::nullopt;
    case LinkStatusWorker::off:
        return LinkPrimaryAction::enable;
    case LinkStatusWorker::approval:
        return LinkPrimaryAction::approve;
    case LinkStatusWorker::paused:
        return LinkPrimaryAction::resume;
    // A pending pause and a storage failure offer the same action as `available`, so the pause can
    // be asked for again.
    case LinkStatusWorker::available:
    case LinkStatusWorker::pausePending:
    case LinkStatusWorker::storageFailure:
        return LinkPrimaryAction::pause;
    case LinkStatusWorker::policy:
    case LinkStatusWorker::network:
    case LinkStatusWorker::unreachable:
    // Shares its symbol with `approval` but not its action: here enabling is tried again.
    case LinkStatusWorker::backgroundDisabled:
        return LinkPrimaryAction::retryEnable;
    }
    return std::nullopt;
}

struct LinkStatusSetupRow {
    std::string_view symbol;
    std::string_view title;
    std::string_view detail;
};

// `groupUnlinked` and `devicesEmpty` differ only in their title. The views point at string
// literals, so a row may outlive the call.
LinkStatusSetupRow linkStatusSetupRow(LinkStatusSetup step) {
    switch (step) {
    case LinkStatusSetup::setupWorking:
        return {"clock", "setup.working", "setup.detail"};
    case LinkStatusSetup::groupUnlinked:
        return {"laptopcomputer.and.ipad", "group.unlinked", "devices.emptyDetail"};
    case LinkStatusSetup::devicesEmpty:
        return {"laptopcomputer.and.ipad", "devices.empty", "devices.emptyDetail"};
    case LinkStatusSetup::nativeSetup:
        return {"display", "native.setup.title", "native.setup.detail"};
    case LinkStatusSetup::nativeUnverified:
        return {"questionmark.circle", "native.unverified.title", "native.unverified"};
    }
    return {"clock", "setup.working", "setup.detail"};
}

// The key follows the case name, so renaming a case also changes which text is looked up: `paused`
// with ".title" gives "worker.paused.title".
std::string linkStatusWorkerKey(LinkStatusWorker presentation, std::string_view suffix) {
    return "worker." + std::string(caseName(presentation)) + std::string(suffix);
}

}  // namespace

// Takes every input up front, even those that an early return in `decide` never looks at.
LinkStatusInputs LinkStatusInputs::of(const LinkApplicationModel& model) {
    const auto& persistentAccess = model.persistentAccess();
    const auto& pairing = model.pairing();
    // The group may be absent, so its members are counted only after a test. A group of one holds
    // no other device; from two on it does.
    const auto& group = pairing.group();
    return {.presentation = persistentAccess.presentation(),
            .persistentEnabled = persistentAccess.isEnabled(),
            .canEnable = persistentAccess.canEnable(),
            .hasControls = persistentAccess.controls().has_value(),
            .terminated = persistentAccess.terminated(),
            .operationRunning = persistentAccess.state().operation.has_value(),
            .preparationUnlinked = pairing.preparation().is<DevicePairingPreparation::Unlinked>(),
            .groupHasOtherDevices = group && group->members.size() > 1,
            .pairingManaging = pairing.isManaging(),
            .isPairingReady = model.isPairingReady(),
            .isOffline = model.isOffline(),
            .isPreparingMac = model.isPreparingMac(),
            .isCheckingNativeService = model.isCheckingNativeService(),
            .isPreview = model.isPreview(),
            .isSettingUp = model.snapshot().isSettingUp,
            .nativeReadiness = model.nativeReadiness()};
}

LinkStatusPresentation::LinkStatusPresentation(const LinkApplicationModel& model)
    : LinkStatusPresentation(LinkStatusInputs::of(model)) {}

LinkStatusPresentation::LinkStatusPresentation(const LinkStatusInputs& inputs) : value_(decide(inputs)) {}

// The order of the tests is the priority, and the first match wins. With pairing not ready,
// `storageFailure` is still returned as it is, while `network` gives way to a setup step.
LinkStatusPresentation::Value LinkStatusPresentation::decide(const LinkStatusInputs& inputs) {
    const auto presentation = inputs.presentation;
    // A worker that needs the user outranks every setup step.
    if (presentation == LinkStatusWorker::approval || presentation == LinkStatusWorker::pausePending ||
        presentation == LinkStatusWorker::storageFailure)
        return presentation;
    if (!inputs.isPairingReady) return inputs.preparationUnlinked ? Setup::groupUnlinked : Setup::setupWorking;
    // Both conditions must hold: once persistent access is enabled, a group without other devices
    // no longer stops here and the later tests decide.
    if (!inputs.groupHasOtherDevices && !inputs.persistentEnabled) return Setup::devicesEmpty;
    // Returned ahead of the native tests, so a Screen Sharing server that is not set up does not
    // hide them.
    if (presentation == LinkStatusWorker::checking || presentation == LinkStatusWorker::unavailable)
        return presentation;
    const auto& native = inputs.nativeReadiness;
    // A service that was not looked at yet reads as checking, not as missing, so `nativeSetup`
    // does not show before there is a result. The worker itself may be in another state, such as
    // `off`.
    if (inputs.isCheckingNativeService || native.service == NativeScreenSharingStatus::unchecked)
        return LinkStatusWorker::checking;
    if (native.isUnverified()) return Setup::nativeUnverified;
    // Only a verified listener lets the remaining worker states through, such as `off`, `paused`
    // or `available`. Whatever is neither unverified nor a verified listener ends as
    // `nativeSetup`.
    if (native.isVerifiedListener()) return presentation;
    return Setup::nativeSetup;
}

std::size_t LinkStatusPresentation::code() const {
    if (const auto* presentation = std::get_if<LinkStatusWorker>(&value_))
        return static_cast<std::size_t>(*presentation);
    // The setup codes follow the last worker code: `devicesEmpty` has index 2, so with thirteen
    // worker values it gives 13 + 2 = 15. Adding a worker value shifts every setup code.
    return allCases<LinkStatusWorker>().size() + static_cast<std::size_t>(std::get<Setup>(value_));
}

std::string_view LinkStatusPresentation::symbolName() const {
    if (const auto* presentation = std::get_if<LinkStatusWorker>(&value_)) return linkStatusWorkerSymbol(*presentation);
    return linkStatusSetupRow(std::get<Setup>(value_)).symbol;
}

std::string LinkStatusPresentation::titleKey() const {
    if (const auto* presentation = std::get_if<LinkStatusWorker>(&value_))
        return linkStatusWorkerKey(*presentation, ".title");
    return std::string(linkStatusSetupRow(std::get<Setup>(value_)).title);
}

std::string LinkStatusPresentation::detailKey() const {
    if (const auto* presentation = std::get_if<LinkStatusWorker>(&value_))
        return linkStatusWorkerKey(*presentation, ".detail");
    return std::string(linkStatusSetupRow(std::get<Setup>(value_)).detail);
}

std::optional<LinkPrimaryAction> LinkStatusPresentation::offeredAction(bool isOffline) const {
    // A worker value ignores `isOffline`; among the setup steps only `setupWorking` depends on it.
    if (const auto* presentation = std::get_if<LinkStatusWorker>(&value_)) return linkStatusWorkerAction(*presentation);
    switch (std::get<Setup>(value_)) {
    case Setup::setupWorking:
        // Nothing to retry while the preparation still runs.
        return isOffline ? std::optional(LinkPrimaryAction::retrySetup) : std::nullopt;
    case Setup::groupUnlinked:
    case Setup::devicesEmpty:
        return LinkPrimaryAction::addDevice;
    case Setup::nativeSetup:
        return LinkPrimaryAction::openSharingSettings;
    case Setup::nativeUnverified:
        return LinkPrimaryAction::retryNativeCheck;
    }
    return std::nullopt;
}

std::optional<LinkPrimaryAction> LinkStatusPresentation::primaryAction(const LinkApplicationModel& model) {
    return primaryAction(LinkStatusInputs::of(model));
}

std::optional<LinkPrimaryAction> LinkStatusPresentation::primaryAction(const LinkStatusInputs& inputs) {
    // Running work withholds the action altogether. Other obstacles, such as `isSettingUp`, leave
    // it offered and only disable it in `isPrimaryActionEnabled`.
    if (inputs.operationRunning || inputs.isPreparingMac) return std::nullopt;
    return LinkStatusPresentation(inputs).offeredAction(inputs.isOffline);
}

bool LinkStatusPresentation::isPrimaryActionEnabled(LinkPrimaryAction action, const LinkApplicationModel& model) {
    return isPrimaryActionEnabled(action, LinkStatusInputs::of(model));
}

bool LinkStatusPresentation::isPrimaryActionEnabled(LinkPrimaryAction action, const LinkStatusInputs& inputs) {
    if (inputs.isPreview || inputs.pairingManaging) return false;
    // Having controls is not enough: once `terminated` is set they no longer count, which disables
    // approving, opening the sharing settings and pausing together.
    const bool controlsUsable = inputs.hasControls && !inputs.terminated;
    switch (action) {
    case LinkPrimaryAction::addDevice:
    case LinkPrimaryAction::retrySetup:
        return !inputs.isPreparingMac && !inputs.isSettingUp;
    case LinkPrimaryAction::approve:
    case LinkPrimaryAction::openSharingSettings:
        return controlsUsable;
    case LinkPrimaryAction::retryNativeCheck:
        // Needs no worker controls; only a check that already runs holds back another.
        return !inputs.isCheckingNativeService;
    case LinkPrimaryAction::enable:
    case LinkPrimaryAction::resume:
    case LinkPrimaryAction::retryEnable:
        // The persistent-access model answers for all three, so neither the controls nor a running
        // operation is looked at here.
        return inputs.canEnable;
    case LinkPrimaryAction::pause:
        // The running operation is tested here too, because a caller may ask about an action
        // without going through `primaryAction`, which withholds it in that case.
        return controlsUsable && !inputs.operationRunning && inputs.persistentEnabled;
    }
    return false;
}

}  // namespace vantely
