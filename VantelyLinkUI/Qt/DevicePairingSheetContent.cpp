/*
 * Builds the pairing sheet's column and keeps it in step with the pairing model. A tracked pass
 * reads the model's phase, fills the page that stands for it and shows it in place of the last
 * one, through the cross-fade when the phase differs. Presses travel the other way: the pages hold
 * actions that start main-actor tasks on the models, and the outcome comes back as a phase read by
 * a later pass. Show and hide events are reduced to appear and disappear, whose shared flag pairs
 * each start of the appearance task with one cancel of the attempt.
 */
#include "VantelyLinkUI/Qt/DevicePairingSheetContent.hpp"

#include <QtCore/QPointer>
#include <QtGui/QShowEvent>
#include <QtWidgets/QVBoxLayout>

#include <initializer_list>
#include <memory>
#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingClaimantPages.hpp"
#include "VantelyLinkUI/Qt/DevicePairingCrossFade.hpp"
#include "VantelyLinkUI/Qt/DevicePairingOwnerPages.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetChrome.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetRules.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"

namespace vantely {

// The order of the members in the class matters here: makeActions reads model_ and application_,
// and the pages with buttons take actions_, so each must be declared, and so initialised, before
// what uses it.
DevicePairingSheetContent::DevicePairingSheetContent(DevicePairingModel& model, LinkApplicationModel* application,
                                                     std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(model),
      application_(application),
      dismiss_(std::move(dismiss)),
      actions_(makeActions()),
      header_(new DevicePairingSheetHeader([this] { dismiss_(); })),
      icon_(new DevicePairingSheetIcon),
      progress_(new DevicePairingProgressPage),
      invitation_(new DevicePairingInvitationPage(actions_)),
      approval_(new DevicePairingApprovalPage(actions_)),
      complete_(new DevicePairingCompletePage(actions_)),
      failed_(new DevicePairingFailedPage(actions_)),
      joinInput_(new DevicePairingJoinInputPage(actions_)),
      joinReady_(new DevicePairingJoinReadyPage(actions_)),
      joinWaiting_(new DevicePairingJoinWaitingPage),
      footer_(new DevicePairingSheetFooter),
      fade_(new DevicePairingCrossFade(*this)) {
    setObjectName(QStringLiteral("pair.sheet"));
    setFixedWidth(columnWidth);
    // The palette's window colour, followed when the scheme changes.
    setAutoFillBackground(true);

    auto* pages = new QWidget;
    auto* stack = new QVBoxLayout(pages);
    stack->setContentsMargins(0, 0, 0, 0);
    for (QWidget* page : std::initializer_list<QWidget*>{progress_, invitation_, approval_, complete_, failed_,
                                                         joinInput_, joinReady_, joinWaiting_}) {
        // An explicit hide keeps the page from appearing along with its parent. showPhase hides
        // only the page it showed last, so a page left visible here would stay in the column
        // beside the current one.
        page->hide();
        stack->addWidget(page);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    column->addWidget(header_);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addWidget(pages);
    column->addWidget(footer_);
    // Comes after the layouts because render shows a page, and a page shown before it has a parent
    // would open as a window of its own.
    renderTracked(*this, [this] { render(); });
}

// Covers destruction while shown: once the base destructor runs, this class's hideEvent can no
// longer be reached. After an ordinary hide the flag is already clear and the call does nothing.
DevicePairingSheetContent::~DevicePairingSheetContent() { disappear(); }

DevicePairingSheetActions DevicePairingSheetContent::makeActions() {
    // The tasks hold the models, never the view: a press may outlive it.
    auto model = model_.shared_from_this();
    auto application = application_ != nullptr ? application_->shared_from_this() : nullptr;
    // Turns null when the view is destroyed, so a done task that runs late can tell that there is
    // nothing left to dismiss.
    QPointer<DevicePairingSheetContent> self(this);
    return {
        .copy = [model] { startOnMainActor([model] { return model->copyLink(); }); },
        .approve = [model] { startOnMainActor([model] { return model->approve(); }); },
        .retry = [model] { startOnMainActor([model] { return model->retry(); }); },
        .paste =
            [model, application] {
                startOnMainActor([model, application]() -> runtime::asio::awaitable<void> {
                    // The target is looked up when the task runs, so it follows the group as it is
                    // then, and a null target drops the press.
                    if (auto* target = devicePairingJoinTarget(*model, application.get()))
                        co_await target->pasteJoinLink();
                });
            },
        .join =
            [model, application] {
                startOnMainActor([model, application]() -> runtime::asio::awaitable<void> {
                    auto* target = devicePairingJoinTarget(*model, application.get());
                    // Tested before the pause, so a press that is ignored leaves persistent access
                    // as it was.
                    if (target == nullptr) co_return;
                    // No session may use persistent access while this computer changes groups.
                    if (application) co_await application->pausePersistentAccess();
                    co_await target->join();
                });
            },
        .done =
            [application, self] {
                startOnMainActor([application, self]() -> runtime::asio::awaitable<void> {
                    // Settled before the dismissal, which hides the sheet and sets off the model's
                    // cancel, so the step comes from the state the user pressed the button in.
                    const auto action = devicePairingPendingAccessAction(application.get());
                    if (self) self->dismiss_();
                    // Runs whether or not the view survived the dismissal, since the task holds
                    // the application model itself.
                    if (action && application) co_await application->perform(*action);
                });
            },
    };
}

void DevicePairingSheetContent::render() {
    const auto& phase = model_.phase();
    // The first pass has no earlier phase to compare with, so it fills the column without a fade.
    // A pass with an equal phase also goes straight to showPhase, which refreshes the texts in
    // place.
    const bool changed = shownPhase_ && *shownPhase_ != phase;
    shownPhase_ = phase;
    if (changed) {
        // The callback borrows phase and this by reference, so it relies on being called before
        // render returns.
        fade_->run([&] { showPhase(phase); });
    } else {
        showPhase(phase);
    }
}

void DevicePairingSheetContent::showPhase(const DevicePairingPhase& phase) {
    header_->setTitleKey(devicePairingTitleKey(model_.isJoining()));
    icon_->setSymbol(devicePairingSymbolName(phase));
    footer_->setPreview(model_.isPreview());
    // pageOf fills the page as well as choosing it, so it has to run on every pass, even when the
    // same page stays up.
    auto* page = pageOf(phase);
    // Preparing and Approving share the progress page: going from one to the other changes its
    // text but hides and shows nothing.
    if (page != shownPage_) {
        if (shownPage_ != nullptr) shownPage_->hide();
        page->show();
        shownPage_ = page;
    }
}

QWidget* DevicePairingSheetContent::pageOf(const DevicePairingPhase& phase) {
    using Phase = DevicePairingPhase;
    if (phase.is<Phase::Approving>()) {
        progress_->render("pair.approving");
        return progress_;
    }
    if (const auto* invitation = phase.as<Phase::Invitation>()) {
        invitation_->render(model_, *invitation);
        return invitation_;
    }
    if (const auto* approval = phase.as<Phase::Approval>()) {
        approval_->render(model_, *approval);
        return approval_;
    }
    if (const auto* complete = phase.as<Phase::Complete>()) {
        complete_->render(*complete, devicePairingPendingAccessAction(application_));
        return complete_;
    }
    if (const auto* failed = phase.as<Phase::Failed>()) {
        failed_->render(model_, *failed);
        return failed_;
    }
    if (phase.is<Phase::JoinInput>()) {
        joinInput_->render(model_);
        return joinInput_;
    }
    if (const auto* ready = phase.as<Phase::JoinReady>()) {
        joinReady_->render(model_, *ready);
        return joinReady_;
    }
    if (const auto* waiting = phase.as<Phase::JoinWaiting>()) {
        joinWaiting_->render(*waiting);
        return joinWaiting_;
    }
    // Preparing, and any phase not matched above, falls through to here, so the result is never
    // null and showPhase can use it unchecked.
    progress_->render("pair.preparing");
    return progress_;
}

void DevicePairingSheetContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored from the dock or another desktop has not reappeared.
    if (!event->spontaneous()) appear();
}

void DevicePairingSheetContent::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide, such as minimising the window, leaves the attempt running.
    if (!event->spontaneous()) disappear();
}

void DevicePairingSheetContent::appear() {
    if (onScreen_) return;
    onScreen_ = true;
    appearance_ = runtime::spawn(runtime::MainActor::executor(),
                                 [model = model_.shared_from_this()]() -> runtime::asio::awaitable<void> {
                                     // Checked inside the task, so a phase that moved on between
                                     // the show and the task's start is not answered with a new
                                     // invitation.
                                     if (model->phase().is<DevicePairingPhase::Preparing>())
                                         co_await model->startInvitation();
                                 });
}

// Clearing the flag first makes the cancel happen once per appearance: after show, hide and
// destroy, the hide cancels and the destructor's call returns at the check. Cancelling appearance_
// stops only the view's own task; the model's cancel runs in a separate task that holds the model,
// so it can be started from the destructor too.
void DevicePairingSheetContent::disappear() {
    if (!onScreen_) return;
    onScreen_ = false;
    appearance_.cancel();
    startOnMainActor([model = model_.shared_from_this()] { return model->cancel(); });
}

}  // namespace vantely
