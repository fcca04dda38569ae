/*
 * Builds the pages for joining by invitation, from pasting it to waiting for confirmation, and the
 * page for a failed pairing. Constructors create the widgets once, connect the buttons to the
 * sheet's actions and fix the order in the column. The render methods then change only what
 * depends on the model or the phase, so they can run again on each change without rebuilding
 * anything. They read the model but never modify it; user input leaves through the actions alone.
 */
#include "VantelyLinkUI/Qt/DevicePairingClaimantPages.hpp"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingCode.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetRules.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"

namespace vantely {

// The three texts set here are only initial ones: render() replaces them all to fit the failure.
DevicePairingFailedPage::DevicePairingFailedPage(const DevicePairingSheetActions& actions)
    : title_(makeDevicePairingHeading("pair.errorTitle", VantelyTextStyle::title2, QFont::Bold)),
      detail_(makeDevicePairingDetail("pair.errorDetail")),
      retry_(makeDevicePairingButton("pair.retry", LinkButtonStyle::borderedProminent, actions.retry)) {
    setObjectName(QStringLiteral("pair.failedPage"));
    title_->setObjectName(QStringLiteral("pair.failedTitle"));
    detail_->setObjectName(QStringLiteral("pair.failedDetail"));
    // The object name stays the same even when render() gives the button another label, so lookups
    // by name keep working.
    retry_->setObjectName(QStringLiteral("pair.retry"));
    auto* column = makeDevicePairingPageColumn(*this);
    column->addWidget(title_);
    column->addWidget(detail_);
    column->addWidget(retry_, 0, Qt::AlignHCenter);
}

void DevicePairingFailedPage::render(const DevicePairingModel& model, const DevicePairingPhase::Failed& failed) {
    // Both the error and the side of the pairing select the texts, so one error can be worded
    // differently for a joining computer.
    const auto keys = devicePairingFailureKeys(failed.error, model.isJoining());
    title_->setText(linkText(keys.title));
    detail_->setText(linkText(keys.detail));
    retry_->setText(linkText(keys.retry));
    disableDevicePairingButtonsInPreview(model, {retry_});
}

DevicePairingJoinInputPage::DevicePairingJoinInputPage(const DevicePairingSheetActions& actions)
    : paste_(makeDevicePairingButton("group.paste", LinkButtonStyle::borderedProminent, actions.paste)),
      invalid_(makeDevicePairingDetail("group.invalidInvitation", VantelyTextStyle::callout)) {
    setObjectName(QStringLiteral("group.joinInputPage"));
    auto* column = makeDevicePairingPageColumn(*this);
    // The heading and the paste instructions are not kept as members, because render() has nothing
    // to change in them.
    column->addWidget(makeDevicePairingHeading("group.joinInputTitle", VantelyTextStyle::title2, QFont::Bold));
    column->addWidget(makeDevicePairingDetail("group.pasteDetail"));
    column->addWidget(paste_, 0, Qt::AlignHCenter);
    // Nothing hides this message at construction; render() decides its visibility, so it must run
    // before the page is shown.
    column->addWidget(invalid_);
}

void DevicePairingJoinInputPage::render(const DevicePairingModel& model) {
    // Whatever was wrong with the text, the claimant is told the same.
    invalid_->setVisible(model.deviceProblem().has_value());
    disableDevicePairingButtonsInPreview(model, {paste_});
}

DevicePairingJoinReadyPage::DevicePairingJoinReadyPage(const DevicePairingSheetActions& actions)
    : hostName_(makeDevicePairingName(VantelyTextStyle::title, QFont::Bold)),
      replace_(makeDevicePairingDetail("group.replaceEmptyDetail", VantelyTextStyle::callout)),
      join_(makeDevicePairingButton("group.join", LinkButtonStyle::borderedProminent, actions.join)) {
    setObjectName(QStringLiteral("group.joinReadyPage"));
    hostName_->setObjectName(QStringLiteral("group.hostName"));
    auto* column = makeDevicePairingPageColumn(*this);
    column->addWidget(hostName_);
    column->addWidget(makeDevicePairingDetail("group.joinDetail"));
    column->addWidget(replace_);
    column->addWidget(join_, 0, Qt::AlignHCenter);
}

void DevicePairingJoinReadyPage::render(const DevicePairingModel& model, const DevicePairingPhase::JoinReady& ready) {
    // The name comes from the invitation's preview carried by the phase, not from the model, and
    // is decoded as UTF-8.
    hostName_->setText(QString::fromStdString(ready.preview.hostName));
    // Joining replaces the group this computer still has.
    replace_->setVisible(model.group().has_value());
    disableDevicePairingButtonsInPreview(model, {join_});
}

// The code label gets its content in render(), since the confirmation code is known only once the
// phase carries it.
DevicePairingJoinWaitingPage::DevicePairingJoinWaitingPage() : code_(makeDevicePairingCodeLabel()) {
    setObjectName(QStringLiteral("group.joinWaitingPage"));
    code_->setObjectName(QStringLiteral("group.code"));
    auto* column = makeDevicePairingPageColumn(*this);
    column->addWidget(makeDevicePairingHeading("group.waiting", VantelyTextStyle::title2, QFont::Bold));
    column->addWidget(code_);
    column->addWidget(makeDevicePairingDetail("pair.confirmDetail"));
    // Created without a parent; adding it to the column's layout gives it one, which then owns it.
    auto* spinner = new VantelyButtonLoadingIndicator;
    spinner->setObjectName(QStringLiteral("group.waitingProgress"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
}

// Takes the phase alone: the page has no button to disable and no text that depends on the model.
void DevicePairingJoinWaitingPage::render(const DevicePairingPhase::JoinWaiting& waiting) {
    setDevicePairingCode(*code_, waiting.pending.confirmationCode);
}

}  // namespace vantely
