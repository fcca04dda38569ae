#pragma once

class QWidget;

namespace vantely {

class DevicePairingView;
class LinkApplicationModel;
class LinkNetworkTestsSheet;
class LinkQRSheet;
class LinkRootViewState;

/// The sheets over the main window, window-modal over `window` and made
/// once: the invitation's QR code while the state holds one, the device
/// pairing while the pairing model is presented, and the network tests while
/// the state asks for them. Each follows its part of the state and clears it
/// however it is closed. The model and the state outlive the
/// sheets; `window` owns them.
class LinkRootSheets {
public:
    LinkRootSheets(LinkApplicationModel& model, LinkRootViewState& state, QWidget& window);

    LinkQRSheet& qrSheet() const { return *qr_; }
    DevicePairingView& pairingSheet() const { return *pairing_; }
    LinkNetworkTestsSheet& networkTestsSheet() const { return *networkTests_; }

private:
    LinkQRSheet* qr_;
    DevicePairingView* pairing_;
    LinkNetworkTestsSheet* networkTests_;
};

}  // namespace vantely
