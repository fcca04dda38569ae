/*
 * Builds the main window's persistent-access section and redraws it from the application model.
 * The constructor creates the widgets once; the tracked render pass then only changes texts,
 * visibility and enabled states. That pass goes from the header through the failure line, progress
 * row, buttons and recovery row to the details group. shownAction_ links drawing and clicking:
 * renderActions() stores the step it labels the primary button with, and the button's handler
 * hands that step to perform(), which starts a main-actor task.
 */
#include "VantelyLinkUI/Qt/PersistentAccessSection.hpp"

#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <utility>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessSectionActions.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessSectionButtons.hpp"
#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

/// The status symbol's frame, in points.
constexpr int persistentAccessSymbolSide = 30;


}  // namespace

// The pieces are created without a parent. Adding them to the layouts below puts them into this
// widget's tree, which then owns and deletes them.
PersistentAccessSection::PersistentAccessSection(LinkApplicationModel& application, QWidget* parent)
    : QWidget(parent),
      application_(application),
      symbol_(new QLabel),
      title_(new VantelyFormText("")),
      detail_(makeLinkSecondaryText("", font())),
      requestFailure_(new LinkSymbolLabel(linkStrings().text("worker.requestFailed"), "exclamationmark.circle",
                                          textStyleFont(VantelyTextStyle::callout), secondaryForegroundStyle)),
      progress_(new LinkProgressRow("native.checking")),
      actions_(new PersistentAccessButtonRow(12)),
      recovery_(new QWidget),
      recoverySettings_(makeLinkButton(linkText("worker.settings"), LinkButtonStyle::bordered,
                                       [&application] { application.persistentAccess().openLoginItems(); })),
      details_(new PersistentAccessSectionDetails(application.persistentAccess(),
                                                  [&application] { application.openLocalNetworkSettings(); })) {
    symbol_->setObjectName("persistentAccessStatusSymbol");
    symbol_->setFixedSize(persistentAccessSymbolSide, persistentAccessSymbolSide);
    symbol_->setAlignment(Qt::AlignCenter);
    // The picture adds nothing for a screen reader, since the status is read out from the text
    // block beside it.
    hideFromAccessibility(*symbol_);
    title_->setObjectName("persistentAccessTitle");
    title_->setFont(VantelyTypography::headline());
    detail_->setObjectName("persistentAccessDetail");
    // Title and detail share this widget so that they can be announced as one element.
    // renderHeader() finds it as the title's parent, so title_ has to stay directly inside it.
    auto* texts = new QWidget;
    texts->setObjectName("persistentAccessStatus");
    auto* textStack = new QVBoxLayout(texts);
    textStack->setContentsMargins(0, 0, 0, 0);
    textStack->setSpacing(5);
    textStack->addWidget(title_);
    textStack->addWidget(detail_);
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(symbol_, 0, Qt::AlignTop);
    headerRow->addWidget(texts, 1, Qt::AlignTop);

    requestFailure_->setObjectName("persistentAccessRequestFailure");
    progress_->setObjectName("persistentAccessProgress");

    actions_->setObjectName("persistentAccessActions");
    // The row calls this factory once for each arrangement, so two buttons share the object name
    // and behave alike. The index is what later addresses the pair.
    primaryIndex_ = actions_->addButton([this] {
        // The button starts without a label; renderActions() gives it the text and style of the
        // current step.
        auto* button = makeLinkButton({}, LinkButtonStyle::borderedProminent, [this] {
            // The step is read at the time of the click, not when the button is made, so the one
            // handler serves whichever step is shown. With no step a click does nothing.
            if (shownAction_) perform(*shownAction_);
        });
        button->setObjectName("persistentAccessPrimaryButton");
        return button;
    });
    pauseIndex_ = actions_->addButton([this] {
        auto* button = makeLinkButton(linkText("persistent.pause"), LinkButtonStyle::bordered,
                                      [this] { perform(LinkPrimaryAction::pause); });
        button->setObjectName("persistentAccessPauseButton");
        return button;
    });

    recovery_->setObjectName("persistentAccessRecovery");
    recoverySettings_->setObjectName("persistentAccessRecoverySettingsButton");
    recoverySettings_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* recoveryStack = new QVBoxLayout(recovery_);
    recoveryStack->setContentsMargins(0, 0, 0, 0);
    recoveryStack->setSpacing(10);
    recoveryStack->addWidget(makeLinkSecondaryText("worker.recovery.detail", textStyleFont(VantelyTextStyle::callout)));
    recoveryStack->addWidget(recoverySettings_);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    // This is the order from top to bottom. The casts give the list's entries one common type,
    // which the loop needs to deduce it.
    for (auto* row : {header, static_cast<QWidget*>(requestFailure_), static_cast<QWidget*>(progress_),
                      static_cast<QWidget*>(actions_), recovery_, static_cast<QWidget*>(details_)})
        stack->addWidget(row);
    // This comes last because render() uses the widgets and both button indices set up above.
    renderTracked(*this, [this] { render(); });
}

// The reference is to the copy in the arrangement shown now. After a change of width the other
// copy may be the visible one, so ask again rather than keep it.
QPushButton& PersistentAccessSection::primaryButton() const { return actions_->button(primaryIndex_); }

QPushButton& PersistentAccessSection::pauseButton() const { return actions_->button(pauseIndex_); }

// The task holds the model by shared pointer and the action by value, so it needs nothing from
// this widget once started.
void PersistentAccessSection::perform(LinkPrimaryAction action) const {
    startOnMainActor([model = application_.shared_from_this(), action] { return model->perform(action); });
}

void PersistentAccessSection::render() {
    const auto& model = application_.persistentAccess();
    const auto& state = model.state();
    const LinkStatusPresentation status(application_);
    // Only the worker's available status gets the success colour; any other status is drawn in the
    // accent colour, even if it has the same symbol.
    renderHeader(status == LinkStatusPresentation::worker(PersistentAccessPresentation::available),
                 std::string(status.symbolName()), status.titleKey(), status.detailKey());

    // Just these two errors bring up the request-failure line; another action problem leaves it
    // hidden.
    requestFailure_->setVisible(state.actionProblem == WorkerControlError::unavailable ||
                                state.actionProblem == WorkerControlError::invalidRequest);
    // One progress row serves three causes, and a running operation goes before the native check:
    // enabling during a check shows "persistent.enabling". An operation that is neither enabling
    // nor pausing falls through to the check. A null key hides the row.
    const char* progressKey = nullptr;
    if (state.operation == PersistentAccessOperation::enabling)
        progressKey = "persistent.enabling";
    else if (state.operation == PersistentAccessOperation::pausing)
        progressKey = "worker.pausing";
    else if (application_.isCheckingNativeService())
        progressKey = "native.checking";
    progress_->setVisible(progressKey != nullptr);
    if (progressKey != nullptr) progress_->setTitleKey(progressKey);

    renderActions();
    const bool recovers = model.showsRecovery();
    recovery_->setVisible(recovers);
    recoverySettings_->setEnabled(model.hasControls());
    // The details group does no tracking of its own. Rendering it inside this pass is what
    // refreshes it along with the section.
    details_->render();
}

void PersistentAccessSection::renderHeader(bool available, std::string symbol, const std::string& titleKey,
                                           const std::string& detailKey) {
    const auto title = linkText(titleKey);
    const auto detail = linkText(detailKey);
    title_->setText(title);
    detail_->setText(detail);
    // Read out as one element: the status and what it means.
    title_->parentWidget()->setAccessibleName(title);
    title_->parentWidget()->setAccessibleDescription(detail);
    // Drawing the symbol is skipped while name and availability are unchanged. Both count, since
    // availability picks the colour; the pixmap test makes sure that the first pass draws. The
    // texts above are set before this return, so they are refreshed on each call.
    if (symbol == symbolName_ && available == symbolAvailable_ && !symbol_->pixmap().isNull()) return;
    symbolName_ = std::move(symbol);
    symbolAvailable_ = available;
    const QColor colour = available ? linkSuccessColour() : VantelyTheme::accent();
    const SymbolImage image(symbolName_, textStylePointSize(VantelyTextStyle::title2), SymbolWeight::regular, colour);
    // Rendering at the widget's pixel ratio keeps the symbol sharp on high-density screens.
    symbol_->setPixmap(QPixmap::fromImage(image.render(devicePixelRatioF())));
}

void PersistentAccessSection::renderActions() {
    const auto& model = application_.persistentAccess();
    shownAction_ = LinkStatusPresentation::primaryAction(application_);
    // The change runs on both copies of the button, so the hidden one is already right when the
    // arrangement switches. Without a step the old label stays on the hidden button.
    actions_->update(primaryIndex_, [this](QPushButton& button) {
        button.setVisible(shownAction_.has_value());
        if (!shownAction_) return;
        button.setText(linkText(primaryActionTitleKey(*shownAction_)));
        applyLinkButtonStyle(button, primaryActionButtonStyle(*shownAction_));
        button.setEnabled(LinkStatusPresentation::isPrimaryActionEnabled(*shownAction_, application_));
    });
    // With access on, addDevice as the step and no operation, the second button shows. It goes
    // away when the step is itself pause, or while an operation runs, whichever that is.
    const bool secondPause =
        model.isEnabled() && shownAction_ != LinkPrimaryAction::pause && !model.state().operation.has_value();
    const bool pauses = LinkStatusPresentation::isPrimaryActionEnabled(LinkPrimaryAction::pause, application_);
    actions_->update(pauseIndex_, [&](QPushButton& button) {
        button.setVisible(secondPause);
        button.setEnabled(pauses);
    });
    // Hiding the whole row when neither button shows keeps an empty row from taking up spacing in
    // the stack.
    actions_->setVisible(shownAction_.has_value() || secondPause);
}

}  // namespace vantely
