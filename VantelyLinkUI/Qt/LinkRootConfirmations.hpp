#pragma once

#include <QtCore/QObject>

#include <optional>

#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"

class QMessageBox;
class QPushButton;
class QWidget;

namespace vantely {

class LinkApplicationModel;

/// The two confirmations of the irreversible group changes, window-modal
/// over `window`: removing the device in `pendingRemoval`, and leaving or
/// dissolving the group as `pendingGroupAction` says. Each shows while its
/// request is stored, with one destructive button and the platform's
/// cancel; closing it in any way clears the request. Only the destructive
/// button starts the change, as its own main-actor task holding the device
/// or the action it was shown for: the removal revokes that device through
/// the pairing model; leaving or dissolving pauses persistent access first
/// and does nothing in a preview. The model and the state outlive the
/// confirmations.
class LinkRootConfirmations final : public QObject {
public:
    LinkRootConfirmations(LinkApplicationModel& model, LinkRootViewState& state, QWidget& window);

    QMessageBox& removal() const { return *removal_; }
    QPushButton& removeButton() const { return *remove_; }
    QMessageBox& groupAction() const { return *groupAction_; }
    QPushButton& groupActionButton() const { return *groupActionButton_; }

private:
    void render();
    void confirmRemoval();
    void confirmGroupAction();

    LinkApplicationModel& model_;
    LinkRootViewState& state_;
    QMessageBox* removal_;
    QPushButton* remove_;
    QMessageBox* groupAction_;
    QPushButton* groupActionButton_;
    /// What each dialog shows, the value its button acts on.
    std::optional<PairingDevice> shownRemoval_;
    std::optional<LinkRootViewState::GroupAction> shownGroupAction_;
};

}  // namespace vantely
