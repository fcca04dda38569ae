/*
 * Appends a title, a next-step item and a pause item to a menu and keeps them in step with the
 * application model. The tracked render pass reads the combined status, updates the items in place
 * and stores the step on offer in shownAction_. The primary item's handler runs that stored step,
 * so a click runs what the menu last showed. Work on the model starts as main-actor tasks that
 * share ownership of it.
 */
#include "VantelyLinkUI/Qt/PersistentAccessMenu.hpp"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include <memory>
#include <string_view>
#include <utility>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessSectionActions.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"

namespace vantely {
namespace {

/// A menu item marks a mnemonic with '&'; these texts never carry one.
QString persistentAccessMenuText(std::string_view key) { return linkText(key).replace('&', QStringLiteral("&&")); }

}  // namespace

PersistentAccessMenu::PersistentAccessMenu(LinkApplicationModel& model, std::function<void()> openWindow, QMenu& menu)
    : QObject(&menu),
      model_(model),
      openWindow_(std::move(openWindow)),
      title_(menu.addAction(QString())),
      primary_(menu.addAction(QString())),
      pause_(menu.addAction(persistentAccessMenuText("persistent.pause"))) {
    title_->setObjectName("persistentAccessMenuTitle");
    // A line of text, not a command.
    title_->setEnabled(false);
    primary_->setObjectName("persistentAccessMenuPrimary");
    pause_->setObjectName("persistentAccessMenuPause");
    connect(primary_, &QAction::triggered, this, [this] {
        if (!shownAction_) return;
        if (openWindow_) openWindow_();
        // The task gets its own copy of the step, because a later render() may replace
        // shownAction_ before the task reads it.
        startOnMainActor([model = model_.shared_from_this(), action = *shownAction_] { return model->perform(action); });
    });
    connect(pause_, &QAction::triggered, this, [this] {
        startOnMainActor([model = model_.shared_from_this()] { return model->pausePersistentAccess(); });
    });
    renderTracked(*this, [this] { render(); });
}

void PersistentAccessMenu::render() {
    const auto& persistentAccess = model_.persistentAccess();
    title_->setText(persistentAccessMenuText(LinkStatusPresentation(model_).titleKey()));
    shownAction_ = LinkStatusPresentation::primaryAction(model_);
    primary_->setVisible(shownAction_.has_value());
    if (shownAction_) {
        primary_->setText(persistentAccessMenuText(primaryActionTitleKey(*shownAction_)));
        primary_->setEnabled(LinkStatusPresentation::isPrimaryActionEnabled(*shownAction_, model_));
    }
    // With access on and resume as the step, both items show; with pause as the step only the
    // primary one does, so pausing is not offered twice. An empty shownAction_ also differs from
    // pause, so the pause item can show without a primary one.
    pause_->setVisible(persistentAccess.isEnabled() && shownAction_ != LinkPrimaryAction::pause);
    pause_->setEnabled(persistentAccess.canPause());
}

}  // namespace vantely
