/*
 * Builds the pairing pages for progress, an open invitation, a waiting claimant and a finished
 * pairing. Constructors create the fixed widgets, wire the buttons to the actions they are handed
 * and lay everything out in one column. After that only the render methods change what is shown,
 * copying the phase's values and the model's flags into the existing widgets. They can run at
 * every pass, so they set each state outright instead of toggling it; the QR card is the one
 * widget that is replaced.
 */
#include "VantelyLinkUI/Qt/DevicePairingOwnerPages.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <initializer_list>

#include "VantelyAccessUI/Qt/PairingQRCodeCard.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingCode.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetRules.hpp"
#include "VantelyLinkUI/Qt/LinkDateText.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"

namespace vantely {
namespace {

/// "Invitation expires" and the time left, both small and secondary.
QWidget* devicePairingExpiryRow(QLabel* title, LinkDateText* expiry) {
    const auto font = textStyleFont(VantelyTextStyle::caption);
    // Both labels get the same font and colour here, so the title and the time read as one line.
    for (QLabel* label : std::initializer_list<QLabel*>{title, expiry}) {
        label->setFont(font);
        followForegroundStyle(*label, secondaryForegroundStyle);
    }
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("temporary.expiry"));
    expiry->setObjectName(QStringLiteral("pair.expiryDate"));
    // Made without a parent: the row takes over both labels through its layout, and is itself
    // taken over by the column the caller adds it to.
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    line->addWidget(title);
    line->addWidget(expiry);
    return row;
}

}  // namespace

DevicePairingProgressPage::DevicePairingProgressPage() : progress_(new LinkProgressRow("pair.preparing")) {
    setObjectName(QStringLiteral("pair.progressPage"));
    progress_->setObjectName(QStringLiteral("pair.progress"));
    auto* column = makeDevicePairingPageColumn(*this);
    // Replaces the zero margins the column helper has set, so it has to come after that call.
    column->setContentsMargins(0, clearance, 0, clearance);
    column->addWidget(progress_, 0, Qt::AlignHCenter);
}

void DevicePairingProgressPage::render(std::string_view titleKey) { progress_->setTitleKey(titleKey); }

// The members are initialised in the order the class declares them, so the column exists before
// the body fills it. The current time given to the expiry label is only a start value, which the
// first render replaces. No QR card is made here, as the image is known only from the model.
DevicePairingInvitationPage::DevicePairingInvitationPage(const DevicePairingSheetActions& actions)
    : detail_(makeDevicePairingDetail("pair.scanDetail")),
      column_(makeDevicePairingPageColumn(*this)),
      expiryTitle_(new QLabel(linkText("temporary.expiry"))),
      expiry_(new LinkDateText(std::chrono::system_clock::now(), LinkDateStyle::relative)),
      copy_(makeDevicePairingButton("pair.copy", LinkButtonStyle::bordered, actions.copy)) {
    setObjectName(QStringLiteral("pair.invitationPage"));
    column_->addWidget(detail_);
    column_->addWidget(devicePairingExpiryRow(expiryTitle_, expiry_), 0, Qt::AlignHCenter);
    column_->addWidget(copy_, 0, Qt::AlignHCenter);
}

// Images are compared by pointer, not by pixels: the same shared image keeps its card, while a new
// image object gets a new card even if it looks the same. Holding the shown image also keeps it
// alive, so a later image cannot turn up at its address and be taken for it.
void DevicePairingInvitationPage::render(const DevicePairingModel& model,
                                         const DevicePairingPhase::Invitation& invitation) {
    const auto& image = model.qrImage();
    if (shownImage_ != image) {
        shownImage_ = image;
        // A card shows the one code it was made with.
        delete code_;
        // Cleared even if a new card follows, since the model may have no image now; code() then
        // returns null instead of a deleted card.
        code_ = nullptr;
        if (image) {
            code_ = new PairingQRCodeCard(*image);
            code_->setObjectName(QStringLiteral("pair.qrCode"));
            code_->setFixedSize(codeSide, codeSide);
            // Placed relative to the explanation, so a replacement lands where the old card was:
            // explanation at 0, card at 1, then the expiry row and the copy button.
            column_->insertWidget(column_->indexOf(detail_) + 1, code_, 0, Qt::AlignHCenter);
        }
    }
    expiry_->setDate(invitation.preview.expiresAt);
    // The label keeps saying so for the rest of the invitation.
    copy_->setText(linkText(model.copied() ? "temporary.copied" : "pair.copy"));
    // Runs at every pass and also enables the button again once the model is no preview.
    disableDevicePairingButtonsInPreview(model, {copy_});
}

DevicePairingApprovalPage::DevicePairingApprovalPage(const DevicePairingSheetActions& actions)
    : title_(makeDevicePairingHeading("pair.confirmTitle", VantelyTextStyle::title, QFont::Bold)),
      deviceName_(makeDevicePairingName(VantelyTextStyle::title3, QFont::DemiBold)),
      detail_(makeDevicePairingDetail("pair.confirmDetail")),
      codeBox_(new DevicePairingCodeBox),
      retryNote_(makeDevicePairingDetail("pair.approvalRetry", VantelyTextStyle::caption)),
      allow_(makeDevicePairingButton("pair.allow", LinkButtonStyle::borderedProminent, actions.approve)),
      notMine_(makeDevicePairingButton("pair.notMine", LinkButtonStyle::destructive, actions.retry)) {
    setObjectName(QStringLiteral("pair.approvalPage"));
    deviceName_->setObjectName(QStringLiteral("pair.deviceName"));
    codeBox_->setObjectName(QStringLiteral("pair.code"));
    makeDevicePairingButtonLarge(*allow_);
    auto* column = makeDevicePairingPageColumn(*this);
    column->addWidget(title_);
    column->addWidget(deviceName_);
    column->addWidget(detail_);
    column->addWidget(codeBox_);
    column->addWidget(retryNote_);
    column->addWidget(allow_, 0, Qt::AlignHCenter);
    column->addWidget(notMine_, 0, Qt::AlignHCenter);
}

void DevicePairingApprovalPage::render(const DevicePairingModel& model, const DevicePairingPhase::Approval& approval) {
    deviceName_->setText(QString::fromStdString(approval.pending.device.name));
    codeBox_->setCode(approval.pending.confirmationCode);
    // A hidden note takes no room in the column, so the buttons move down only when the approval
    // has to be repeated.
    retryNote_->setVisible(model.approvalNeedsRetry());
    disableDevicePairingButtonsInPreview(model, {allow_, notMine_});
}

DevicePairingCompletePage::DevicePairingCompletePage(const DevicePairingSheetActions& actions)
    : title_(makeDevicePairingHeading("pair.successTitle", VantelyTextStyle::title, QFont::Bold)),
      deviceName_(makeDevicePairingName(VantelyTextStyle::title3, QFont::DemiBold)),
      detail_(makeDevicePairingDetail("pair.successDetail")),
      done_(makeDevicePairingButton("common.done", LinkButtonStyle::borderedProminent, actions.done)) {
    setObjectName(QStringLiteral("pair.completePage"));
    deviceName_->setObjectName(QStringLiteral("pair.deviceName"));
    // Named explicitly because render swaps the text for another key; the name stays the same
    // whichever text is shown.
    detail_->setObjectName(QStringLiteral("pair.successDetail"));
    done_->setObjectName(QStringLiteral("pair.done"));
    // The one button Return presses: the sheet's Done.
    done_->setDefault(true);
    makeDevicePairingButtonLarge(*done_);
    auto* column = makeDevicePairingPageColumn(*this);
    column->addWidget(title_);
    column->addWidget(deviceName_);
    column->addWidget(detail_);
    column->addWidget(done_, 0, Qt::AlignHCenter);
}

void DevicePairingCompletePage::render(const DevicePairingPhase::Complete& complete,
                                       std::optional<LinkPrimaryAction> pendingAccessAction) {
    deviceName_->setText(QString::fromStdString(complete.deviceName));
    // The explanation and the button's text are both chosen from the same pending action, so the
    // two have to be changed together.
    detail_->setText(linkText(devicePairingSuccessDetailKey(pendingAccessAction)));
    done_->setText(linkText(devicePairingDoneTextKey(pendingAccessAction)));
}

}  // namespace vantely
