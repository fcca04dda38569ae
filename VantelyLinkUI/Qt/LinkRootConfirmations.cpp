/*
 * Turns two stored requests into confirmation dialogs and starts the change only when the
 * destructive button is clicked. render() copies each request into its `shown` member, words the
 * dialog from that copy and opens it, or closes it once the request is gone. A click reaches the
 * confirm methods, which start a task from the copy; the finished signal then clears the request
 * in the shared state. The two requests are handled independently of each other.
 */
#include "VantelyLinkUI/Qt/LinkRootConfirmations.hpp"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string_view>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"

namespace vantely {
namespace {

using LinkConfirmedGroupAction = LinkRootViewState::GroupAction;

/// A window-modal confirmation named `name` whose cancel is the default
/// and the answer to Escape; the destructive button is added by the caller.
QMessageBox* makeLinkConfirmation(const char* name, QWidget& window) {
    auto* box = new QMessageBox(&window);
    box->setObjectName(QString::fromLatin1(name));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    auto* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("common.cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

// Created without words, because the caller sets them: the removal's once in the constructor, the
// group action's at each render.
QPushButton* addLinkDestructiveButton(QMessageBox& box, const char* name) {
    auto* button = box.addButton(QString(), QMessageBox::DestructiveRole);
    button->setObjectName(QString::fromLatin1(name));
    applyLinkButtonStyle(*button, LinkButtonStyle::destructive);
    return button;
}

/// Words a dialog by its title and message, and opens it unless it is open.
void showLinkConfirmation(QMessageBox& box, const QString& title, const QString& message) {
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    // A box that is already open only gets its new words.
    if (!box.isVisible()) box.open();
}

// Everything but dissolve is worded as leaving, the same split confirmGroupAction() makes for its
// flag.
std::string_view linkGroupActionKey(LinkConfirmedGroupAction action) {
    return action == LinkConfirmedGroupAction::dissolve ? "group.dissolve" : "group.leave";
}

std::string_view linkGroupActionDetailKey(LinkConfirmedGroupAction action) {
    return action == LinkConfirmedGroupAction::dissolve ? "group.dissolveDetail" : "group.leaveDetail";
}

}  // namespace

// Both boxes are children of `window`, not of this object, so the window frees them. Each box must
// exist before its destructive button is added, which ties this list to the order of the members
// in the class.
LinkRootConfirmations::LinkRootConfirmations(LinkApplicationModel& model, LinkRootViewState& state, QWidget& window)
    : QObject(&window),
      model_(model),
      state_(state),
      removal_(makeLinkConfirmation("pair.removeConfirmation", window)),
      remove_(addLinkDestructiveButton(*removal_, "pair.remove")),
      groupAction_(makeLinkConfirmation("group.confirmation", window)),
      groupActionButton_(addLinkDestructiveButton(*groupAction_, "group.confirm")) {
    remove_->setText(linkText("pair.remove"));
    // The button is reported before the dialog closes; however it closes,
    // its request is cleared.
    connect(removal_, &QMessageBox::buttonClicked, this, [this](QAbstractButton* button) {
        // Cancel is reported here too, so the button has to be compared.
        if (button == remove_) confirmRemoval();
    });
    connect(groupAction_, &QMessageBox::buttonClicked, this, [this](QAbstractButton* button) {
        if (button == groupActionButton_) confirmGroupAction();
    });
    connect(removal_, &QDialog::finished, this, [this] { state_.pendingRemoval.set(std::nullopt); });
    connect(groupAction_, &QDialog::finished, this, [this] { state_.pendingGroupAction.set(std::nullopt); });
    renderTracked(*this, [this] { render(); });
}

void LinkRootConfirmations::render() {
    shownRemoval_ = state_.pendingRemoval.get();
    if (shownRemoval_) {
        showLinkConfirmation(*removal_, linkText("pair.removeTitle"),
                             linkText("pair.removeDetail", {shownRemoval_->name}));
    } else if (removal_->isVisible()) {
        // Closing by done() emits finished but no buttonClicked, so a request withdrawn elsewhere
        // closes the dialog without starting anything.
        removal_->done(QMessageBox::Cancel);
    }

    shownGroupAction_ = state_.pendingGroupAction.get();
    if (shownGroupAction_) {
        const auto title = linkText(linkGroupActionKey(*shownGroupAction_));
        // The same words serve as title and button, and they change with the action, so they are
        // set before the box is shown.
        groupActionButton_->setText(title);
        showLinkConfirmation(*groupAction_, title, linkText(linkGroupActionDetailKey(*shownGroupAction_)));
    } else if (groupAction_->isVisible()) {
        groupAction_->done(QMessageBox::Cancel);
    }
}

void LinkRootConfirmations::confirmRemoval() {
    if (!shownRemoval_) return;
    // The task owns what it needs: a shared pointer keeps the pairing model alive, and the ID is a
    // copy. The dialog's close clears the request, and the next render() empties `shownRemoval_`,
    // possibly while the task still runs.
    startOnMainActor([pairing = model_.pairing().shared_from_this(), deviceID = shownRemoval_->id] {
        return pairing->revoke(deviceID);
    });
}

void LinkRootConfirmations::confirmGroupAction() {
    if (!shownGroupAction_) return;
    // The application model's leaving pauses persistent access first and
    // does nothing in a preview.
    startOnMainActor(
        [model = model_.shared_from_this(), dissolve = *shownGroupAction_ == LinkConfirmedGroupAction::dissolve] {
            return model->leaveGroup(dissolve);
        });
}

}  // namespace vantely
