#pragma once

#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyLinkUI/LinkDestination.hpp"
#include "VantelyLinkUI/QRPresentation.hpp"

namespace vantely {

struct TemporaryShareState;

/// What the controls of the main window share: the selected destination,
/// the sheets shown over it and the irreversible group changes that wait
/// for a confirmation. The cards write it, the root window owns one for as
/// long as its window lives and reacts to it. Main actor only; equal writes
/// notify nobody.
class LinkRootViewState {
public:
    /// A group change waiting for its confirmation.
    VANTELY_NESTED_ENUM(GroupAction, leave, dissolve)

    /// The sidebar selection; none once the list's selection is cleared.
    runtime::Observed<std::optional<LinkDestination>> destination{LinkDestination::devices};
    /// The network tests sheet is shown.
    runtime::Observed<bool> showsNetworkTests{false};
    /// The invitation QR sheet is shown with this code.
    runtime::Observed<std::optional<QRPresentation>> qrPresentation;
    /// The paired device the user asked to remove.
    runtime::Observed<std::optional<PairingDevice>> pendingRemoval;
    runtime::Observed<std::optional<GroupAction>> pendingGroupAction;

    /// What the detail column shows: the selection, the devices without one.
    LinkDestination shownDestination() const;
    /// A benchmark link was loaded: the network tests over the settings.
    void benchmarkLinkLoaded();
    /// Shows a code made for an invitation only when `share` still offers
    /// it: the share may have moved on while the code was being made.
    void presentQRCode(QRPresentation presentation, const TemporaryShareState& share);
    /// Closes the QR sheet unless `share` still offers the invitation it shows.
    void reconcileQRPresentation(const TemporaryShareState& share);
};

}  // namespace vantely
