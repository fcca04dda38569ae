#pragma once

#include <QtWidgets/QWidget>

namespace vantely {

class LinkAdvancedCard;
class LinkApplicationModel;
class LinkCard;
class LinkDevicesCard;
class LinkDiagnosticsCard;
class LinkNativeCard;
class LinkRootViewState;
class LinkSetupCard;
class LinkUpdatesCard;

/// The cards of the shown destination, 22 points apart:
///  - devices (also with no selection): the devices card once pairing is
///    ready or this computer left its group; before that the setup card,
///    with the persistent-access card under it while persistent access is
///    on, so access that already runs can be paused;
///  - temporary sharing: the setup card while this computer has no identity
///    (never in a preview), else the temporary sharing card;
///  - settings: the updates, Screen Sharing, diagnostics and advanced cards.
///
/// Every card is made once and shown while its destination asks for it, so
/// each keeps following its models on its own. The models and the state
/// outlive the content.
class LinkRootDestinationContent final : public QWidget {
public:
    static constexpr int spacing = 22;

    LinkRootDestinationContent(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent = nullptr);

    LinkSetupCard& setupCard() const { return *setup_; }
    LinkCard& persistentAccessCard() const { return *persistentAccess_; }
    LinkDevicesCard& devicesCard() const { return *devices_; }
    LinkCard& temporaryCard() const { return *temporary_; }
    LinkUpdatesCard& updatesCard() const { return *updates_; }
    LinkNativeCard& nativeCard() const { return *native_; }
    LinkDiagnosticsCard& diagnosticsCard() const { return *diagnostics_; }
    LinkAdvancedCard& advancedCard() const { return *advanced_; }

private:
    void render();

    LinkApplicationModel& model_;
    LinkRootViewState& state_;
    LinkSetupCard* setup_;
    LinkCard* persistentAccess_;
    LinkDevicesCard* devices_;
    LinkCard* temporary_;
    LinkUpdatesCard* updates_;
    LinkNativeCard* native_;
    LinkDiagnosticsCard* diagnostics_;
    LinkAdvancedCard* advanced_;
};

}  // namespace vantely
