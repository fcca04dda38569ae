/*
 * Shows the one-time sharing of this computer as a column of rows, of which a subset is visible at
 * a time. All rows are created and laid out once; each render pass asks the share's state, or
 * without a running share the readiness of the guest service, which rows belong on screen, and
 * hides the others. Choosing the rows also fills in expiry dates, notes and the invitation that
 * the copy and QR buttons act on, so it has to run before visibility is applied. Buttons start
 * model operations as tasks, and their results come back through the model's state.
 */
#include "VantelyLinkUI/Qt/LinkTemporaryCard.hpp"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkProblemText.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/ConnectivityStatusRows.hpp"
#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkTemporaryRows.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

using LinkTemporaryGuest = NativeSharingReadiness::Guest;
using LinkTemporaryOperation = runtime::asio::awaitable<void> (LinkApplicationModel::*)();

// Joins several lambdas into one overload set for std::visit. The visit below has no catch-all
// lambda, so a share state without a matching case fails to compile instead of going unnoticed.
template <class... Cases>
struct LinkTemporaryCases : Cases... {
    using Cases::operator()...;
};

QString linkTemporaryName(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// Returns the widget with its own type, so that naming fits inside a member initializer.
template <class Widget>
Widget* linkTemporaryNamed(Widget* widget, std::string_view name) {
    widget->setObjectName(linkTemporaryName(name));
    return widget;
}

/// A secondary text in `font` named `name`, worded later.
VantelyFormText* linkTemporarySecondary(std::string_view name, const QFont& font) {
    auto* text = linkTemporaryNamed(new VantelyFormText(""), name);
    text->setFont(font);
    followForegroundStyle(*text, secondaryForegroundStyle);
    return text;
}

/// The same, worded by the key it is named after.
VantelyFormText* linkTemporaryText(std::string_view key, const QFont& font) {
    auto* text = linkTemporarySecondary(key, font);
    text->setText(linkText(key));
    return text;
}

// The key gives both the wording and the object name, so a row can be found by the key of its
// text.
LinkSymbolLabel* linkTemporaryStatus(std::string_view key, std::string symbol) {
    return linkTemporaryNamed(new LinkSymbolLabel(linkStrings().text(key), std::move(symbol),
                                                  textStyleFont(VantelyTextStyle::body), primaryForegroundStyle),
                              key);
}

/// A button that starts one of the model's operations as its own task.
QPushButton* linkTemporaryTaskButton(std::string_view key, LinkButtonStyle style, LinkApplicationModel& model,
                                     LinkTemporaryOperation operation) {
    // The click handler refers to the model, which must therefore outlive the button. At the click
    // it takes a shared pointer, and the closure of the started task keeps that one, calling the
    // chosen member function through it.
    auto* button = makeLinkButton(linkText(key), style, [&model, operation] {
        startOnMainActor([shared = model.shared_from_this(), operation] { return ((*shared).*operation)(); });
    });
    return linkTemporaryNamed(button, key);
}

QPushButton* linkTemporaryStopButton(LinkApplicationModel& model, std::string_view name) {
    auto* button = linkTemporaryTaskButton("temporary.stop", LinkButtonStyle::destructive, model,
                                           &LinkApplicationModel::stopTemporarySharing);
    // Replaces the name \"temporary.stop\" given by the task button. The content holds two stop
    // buttons with the same label and operation, and separate names keep them apart.
    return linkTemporaryNamed(button, name);
}

/// Shows the code of `invitation` once it is made, unless the rows are gone
/// or the share has moved on meanwhile.
runtime::asio::awaitable<void> linkTemporaryPresentQRCode(std::shared_ptr<LinkApplicationModel> model,
                                                          QPointer<QObject> rows, LinkRootViewState* rootState,
                                                          UUID invitation) {
    // The parameters are taken by value because the coroutine suspends here: its frame then holds
    // the model alive, while the QPointer only observes the rows.
    auto image = co_await model->showQRCode(invitation);
    // Both are checked after the wait. The QPointer turns null once the rows are destroyed, and
    // the root state's raw pointer is not touched in that case.
    if (!image || !rows) co_return;
    // The share is read now and not before the wait, so the root state receives the invitation's
    // id together with the share as it currently stands.
    rootState->presentQRCode({.id = invitation, .image = std::move(image)}, model->snapshot().temporaryShare);
}

}  // namespace

LinkTemporaryContent::LinkTemporaryContent(LinkApplicationModel& model, LinkRootViewState& rootState, QWidget* parent)
    : QWidget(parent),
      model_(model),
      rootState_(rootState),
      preparing_(new LinkProgressRow("temporary.preparing")),
      connecting_(new LinkProgressRow("temporary.connecting")),
      waiting_(linkTemporaryStatus("temporary.waiting", "clock")),
      consent_(linkTemporaryStatus("temporary.consent", "hand.raised")),
      connected_(linkTemporaryStatus("temporary.connected", "checkmark.shield")),
      invitationExpiry_(new LinkTemporaryExpiryLine("temporary.expiry")),
      sessionExpiry_(new LinkTemporaryExpiryLine("temporary.sessionExpiry")),
      invitationActions_(linkTemporaryNamed(new QWidget, "temporary.invitationActions")),
      copy_(linkTemporaryNamed(
          makeLinkButton(linkText("temporary.copy"), LinkButtonStyle::borderedProminent, [this] { copyInvitation(); }),
          "temporary.copy")),
      qr_(linkTemporaryNamed(
          makeLinkButton(linkText("temporary.qr"), LinkButtonStyle::bordered, [this] { showQRCode(); }),
          "temporary.qr")),
      invitationStop_(linkTemporaryStopButton(model, "temporary.invitationStop")),
      stop_(linkTemporaryStopButton(model, "temporary.stop")),
      detail_(linkTemporaryText("temporary.detail", textStyleFont(VantelyTextStyle::body))),
      checking_(new LinkProgressRow("native.checking")),
      start_(linkTemporaryTaskButton("temporary.start", LinkButtonStyle::borderedProminent, model,
                                     &LinkApplicationModel::startTemporarySharing)),
      guestNote_(linkTemporarySecondary("temporary.guestNote", textStyleFont(VantelyTextStyle::callout))),
      setup_(linkTemporaryNamed(makeLinkButton(linkText("native.setup.action"), LinkButtonStyle::borderedProminent,
                                               [this] { model_.openSharingSettings(); }),
                                "native.setup.action")),
      autoCheck_(linkTemporaryText("native.autoCheck", VantelyTypography::caption())),
      retry_(linkTemporaryTaskButton("native.retry", LinkButtonStyle::borderedProminent, model,
                                     &LinkApplicationModel::checkNativeService)),
      networkRows_(new ConnectivityStatusRows([this] { model_.openLocalNetworkSettings(); })) {
    setObjectName(QStringLiteral("temporary.content"));
    // These buttons sit in one container that counts as a single row, so they appear and vanish
    // together. The stretch sends the stop button to the far end.
    auto* actions = new QHBoxLayout(invitationActions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(copy_, 0, Qt::AlignVCenter);
    actions->addWidget(qr_, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    actions->addWidget(invitationStop_, 0, Qt::AlignVCenter);

    networkRows_->setObjectName(QStringLiteral("temporary.networkRows"));
    auto* details = new QWidget;
    auto* detailsStack = new QVBoxLayout(details);
    detailsStack->setContentsMargins(0, 10, 0, 0);
    detailsStack->addWidget(networkRows_);
    networkDetails_ = linkTemporaryNamed(new DisclosureGroup(linkText("worker.details"), details), "worker.details");
    // The label and the rows alike.
    networkDetails_->setFont(textStyleFont(VantelyTextStyle::callout));

    // Fixes the order from top to bottom and the set of rows that render() switches. A new row
    // must be added here: one named only in shareRows() or guestRows() would be neither laid out
    // nor shown. The order within the lists those two return has no effect.
    rows_ = {preparing_,         connecting_, waiting_,       consent_,  connected_, invitationExpiry_, sessionExpiry_,
             invitationActions_, stop_,       detail_,        checking_, start_,     guestNote_,        setup_,
             autoCheck_,         retry_,      networkDetails_};
    // The buttons placed directly in the column keep their own width at the leading edge; the
    // other rows get an empty alignment and may fill the width.
    const QWidget* buttons[] = {stop_, start_, setup_, retry_};
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(LinkCard::spacing);
    for (auto* row : rows_) {
        const bool isButton = std::find(std::begin(buttons), std::end(buttons), row) != std::end(buttons);
        column->addWidget(row, 0, isButton ? Qt::AlignLeading : Qt::Alignment());
    }
    // Runs after the column is filled, since by then every row has a parent and making it visible
    // cannot open a separate window.
    renderTracked(*this, [this] { render(); });
}

// Picks the rows for the current share state and prepares what they display. The remembered
// invitation is cleared first and set again only while inviting, so once the share moves on to
// connecting, for example, the copy and QR handlers have nothing to act on.
std::vector<QWidget*> LinkTemporaryContent::shareRows() {
    shownInvitation_.reset();
    return std::visit(LinkTemporaryCases{
                          [&](const TemporaryShareState::Preparing&) {
                              return std::vector<QWidget*>{preparing_, stop_};
                          },
                          [&](const TemporaryShareState::Inviting& inviting) {
                              // Remembers the invitation on screen, so the handlers use that id
                              // without having to search the share's state again.
                              shownInvitation_ = inviting.summary.id;
                              invitationExpiry_->setDate(inviting.summary.invitationExpiresAt);
                              return std::vector<QWidget*>{waiting_, invitationExpiry_, invitationActions_};
                          },
                          [&](const TemporaryShareState::Connecting&) {
                              return std::vector<QWidget*>{connecting_, stop_};
                          },
                          [&](const TemporaryShareState::WaitingForConsent&) {
                              return std::vector<QWidget*>{consent_, stop_};
                          },
                          [&](const TemporaryShareState::Active& active) {
                              sessionExpiry_->setDate(active.session.expiresAt);
                              return std::vector<QWidget*>{connected_, sessionExpiry_, stop_};
                          },
                          // A failed share shows what no share shows; the card words no failure.
                          [&](const TemporaryShareState::Failed&) { return guestRows(); },
                          [&](const TemporaryShareState::Idle&) { return guestRows(); },
                      },
                      model_.snapshot().temporaryShare.value);
}

// Picks the rows for when no share is under way, from the readiness of the guest service. Cases
// that need an explanation reword the one shared note before listing it, so the note's text
// belongs to the case chosen last.
std::vector<QWidget*> LinkTemporaryContent::guestRows() {
    const auto note = [this](std::string_view key) { guestNote_->setText(linkText(key)); };
    switch (model_.nativeReadiness().guest) {
    case LinkTemporaryGuest::checking: return {detail_, checking_};
    case LinkTemporaryGuest::available: {
        const auto& capabilities = model_.snapshot().capabilities();
        // A preview lists the start button even without the capability; render() then disables it,
        // so the layout can be seen but nothing starts.
        if (capabilities.temporarySharing || model_.isPreview()) return {detail_, start_};
        // The model's own reason is preferred. If sharing is not possible and no reason is given,
        // the note falls back to the text for remoteAccessUnavailable.
        note(problemTextKey(capabilities.temporarySharingProblem.value_or(LinkProblem::remoteAccessUnavailable)));
        return {detail_, guestNote_};
    }
    // This case and the next show the same rows and differ only in the instructions: the user gets
    // a button to the sharing settings and the line about automatic checking, but no retry button.
    case LinkTemporaryGuest::requestsDisabled:
        note("native.guest.instructions");
        return {detail_, guestNote_, setup_, autoCheck_};
    case LinkTemporaryGuest::serviceUnavailable:
        note("native.setup.instructions");
        return {detail_, guestNote_, setup_, autoCheck_};
    case LinkTemporaryGuest::unsupportedSystem: note("native.guest.unsupported"); return {detail_, guestNote_};
    // The one case that offers a retry, which runs the native service check again.
    case LinkTemporaryGuest::unverified: note("native.unverified"); return {detail_, guestNote_, retry_};
    }
    // Each case above returns, so only a guest value without a case gets here; it leaves just the
    // general explanation.
    return {detail_};
}

void LinkTemporaryContent::render() {
    const auto& snapshot = model_.snapshot();
    const bool preview = model_.isPreview();
    const auto& network = model_.temporaryNetwork();

    // Called before anything is shown, because it also updates the expiry dates, the note and the
    // remembered invitation.
    auto shown = shareRows();
    // Network details join whenever the share has a request id, and also without one while cleanup
    // is unconfirmed. An idle share with the guest still being checked then shows the explanation,
    // the checking line and the network details.
    if (snapshot.temporaryShare.requestID() || network.cleanupUnconfirmed) shown.push_back(networkDetails_);
    networkRows_->setSnapshot(network);
    // Every row is set on each pass, so nothing remains from the previous state. While preparing
    // without network details, for instance, the progress row and the stop button are visible and
    // all others hidden.
    for (auto* row : rows_) row->setVisible(std::find(shown.begin(), shown.end(), row) != shown.end());

    copy_->setText(linkText(model_.didCopyInvitation() ? "temporary.copied" : "temporary.copy"));
    for (auto* control : {copy_, qr_, invitationStop_, stop_, setup_}) control->setEnabled(!preview);
    // Starting needs an identity as well. Without one the button stays in view but disabled.
    start_->setEnabled(snapshot.identity && !preview);
    // Disabled while a check runs, so a second one cannot be started from this button meanwhile.
    retry_->setEnabled(!model_.isCheckingNativeService() && !preview);
}

void LinkTemporaryContent::copyInvitation() {
    // Empty unless the last render pass showed an invitation, so a call at another time does
    // nothing.
    if (!shownInvitation_) return;
    // The id is copied at the click, so a later render pass that clears or replaces the remembered
    // invitation does not change what this task copies.
    startOnMainActor([model = model_.shared_from_this(), invitation = *shownInvitation_] {
        return model->copyInvitation(invitation);
    });
}

void LinkTemporaryContent::showQRCode() {
    if (!shownInvitation_) return;
    // The rows are passed as a QPointer because they may be destroyed while the code is being
    // made. The root state is passed as a plain pointer and has to outlive the rows.
    startOnMainActor(
        [model = model_.shared_from_this(), rows = QPointer<QObject>(this), rootState = &rootState_,
         invitation = *shownInvitation_] { return linkTemporaryPresentQRCode(model, rows, rootState, invitation); });
}

// The content is made without a parent and handed to the card as its only row; `parent` applies to
// the card.
LinkCard* makeLinkTemporaryCard(LinkApplicationModel& model, LinkRootViewState& rootState, QWidget* parent) {
    return new LinkCard(linkStrings().text("temporary.title"), "link", {new LinkTemporaryContent(model, rootState)},
                        parent);
}

}  // namespace vantely
