#pragma once

#include <optional>
#include <string_view>

#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyLinkUI/DevicePairingPhase.hpp"
#include "VantelyLinkUI/LinkPrimaryAction.hpp"

namespace vantely {

class DevicePairingModel;
class LinkApplicationModel;

// What the pairing sheet works out from the models on every pass; nothing
// here is stored.

/// The sheet's icon: a tablet and phone while a claimant waits, a shield once
/// paired, a link with a plus after a failure, a computer and tablet otherwise.
std::string_view devicePairingSymbolName(const DevicePairingPhase& phase);

/// The sheet's title: joining another group, or pairing a device with this one.
std::string_view devicePairingTitleKey(bool isJoining);

/// The setup step the success screen leads into: only the steps that make
/// this computer reachable for good are handed on (`approve` through
/// `retryEnable`); adding a device, preparing again or pausing are not.
std::optional<LinkPrimaryAction> devicePairingPendingAccessAction(std::optional<LinkPrimaryAction> primaryAction);
/// The same for the application model's current setup status; none without one.
std::optional<LinkPrimaryAction> devicePairingPendingAccessAction(const LinkApplicationModel* application);

/// The success screen's button, named by the step it leads into.
std::string_view devicePairingDoneTextKey(std::optional<LinkPrimaryAction> pendingAccessAction);
/// The success screen's explanation.
std::string_view devicePairingSuccessDetailKey(std::optional<LinkPrimaryAction> pendingAccessAction);

/// The failure screen's texts.
struct DevicePairingFailureKeys {
    std::string_view title;
    std::string_view detail;
    std::string_view retry;

    friend bool operator==(const DevicePairingFailureKeys&, const DevicePairingFailureKeys&) = default;
};
DevicePairingFailureKeys devicePairingFailureKeys(PairingError error, bool isJoining);

/// The model a pasted join link and the join go to: the sheet's own without
/// an application model, else the application's pairing model, but only
/// while its group holds at most one device (none then: the sheet ignores
/// the press rather than offering this computer's group away).
DevicePairingModel* devicePairingJoinTarget(DevicePairingModel& model, LinkApplicationModel* application);

}  // namespace vantely
