/*
 * Builds the update and quit actions and assembles the tray menu from them. Clicks go out through
 * the callbacks or the model's controller, and tracked rendering carries model state back to the
 * items' enabled or visible state. The actions hold the model by reference, so it has to outlive
 * them.
 */
#include "VantelyLinkApp/Qt/LinkAppMenus.hpp"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>

#include <utility>

#include "VantelyLinkApp/LinkMainTexts.hpp"
#include "VantelyLinkCore/LinkController.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkUpdateModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessMenu.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"

namespace vantely {

QString linkMenuText(std::string_view key) {
    // A menu item marks a mnemonic with '&'; these texts never carry one.
    return QString::fromStdString(LinkMainTexts::shared().text(key)).replace('&', QStringLiteral("&&"));
}

QAction* makeLinkUpdateAction(LinkApplicationModel& model, QObject* parent) {
    auto* action = new QAction(linkMenuText("menu.update"), parent);
    action->setObjectName("menuUpdate");
    // The action is also the connection's context object, so the connection ends when the action
    // is destroyed.
    QObject::connect(action, &QAction::triggered, action, [&model] { model.updates().checkForUpdates(); });
    renderTracked(*action,
                  [action, &model] { action->setEnabled(!model.isPreview() && model.updates().canCheckForUpdates()); });
    return action;
}

QAction* makeLinkQuitAction(std::function<void()> requestQuit, QObject* parent) {
    auto* action = new QAction(linkMenuText("menu.quit"), parent);
    action->setObjectName("menuQuit");
    // Spelled out: the standard quit key is the platform theme's, which some desktops leave empty.
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The default context would tie the key to the one active window that holds the action; this
    // one spans the application's windows.
    action->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(action, &QAction::triggered, action, [requestQuit = std::move(requestQuit)] { requestQuit(); });
    return action;
}

// The object is a child of the menu and is deleted with it. The first two items are added in the
// initialiser list, which puts them above everything the body adds, and the order of the calls
// below is the order on screen.
LinkTrayMenu::LinkTrayMenu(LinkApplicationModel& model, std::function<void()> openWindow,
                           std::function<void()> requestQuit, QMenu& menu)
    : QObject(&menu),
      model_(model),
      open_(menu.addAction(linkMenuText("menu.open"))),
      stop_(menu.addAction(linkMenuText("menu.stop"))) {
    open_->setObjectName("menuOpen");
    stop_->setObjectName("menuStop");
    // Copies the callback; it is moved away only further down, for the persistent-access items.
    connect(open_, &QAction::triggered, this, openWindow);
    connect(stop_, &QAction::triggered, this, [this] {
        // Fetched at each click, since there may be no controller yet. The started task captures
        // its own copy of the handle instead of reaching through this menu.
        auto controller = model_.controller();
        if (!controller) return;
        startOnMainActor([controller] { return controller->stopTemporary(); });
    });
    menu.addSeparator();
    new PersistentAccessMenu(model, std::move(openWindow), menu);
    menu.addSeparator();
    update_ = makeLinkUpdateAction(model, &menu);
    menu.addAction(update_);
    menu.addSeparator();
    quit_ = makeLinkQuitAction(std::move(requestQuit), &menu);
    menu.addAction(quit_);
    renderTracked(*this, [this] { render(); });
}

// The item is hidden, not greyed out, while the temporary share has no request ID.
void LinkTrayMenu::render() { stop_->setVisible(model_.snapshot().temporaryShare.requestID().has_value()); }

}  // namespace vantely
