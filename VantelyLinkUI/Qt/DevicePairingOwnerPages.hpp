#pragma once

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Core/RasterImage.hpp"
#include "VantelyLinkUI/DevicePairingPhase.hpp"
#include "VantelyLinkUI/LinkPrimaryAction.hpp"
#include "VantelyLinkUI/Qt/DevicePairingPageParts.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantely {

class DevicePairingCodeBox;
class DevicePairingModel;
class LinkDateText;
class LinkProgressRow;
class PairingQRCodeCard;
class VantelyFormText;

// The pages of the owner's steps, and the progress page both roles share.
// Each is built once and set from the model at every pass of the sheet.

/// Work the user waits for (creating an invitation, an approval or a claim
/// in flight): a spinner and its title, 32 points clear above and below.
class DevicePairingProgressPage final : public QWidget {
public:
    static constexpr int clearance = 32;

    DevicePairingProgressPage();

    void render(std::string_view titleKey);
    LinkProgressRow& progress() const { return *progress_; }

private:
    LinkProgressRow* progress_;
};

/// The open invitation: how to use it, its QR code on its card (when there
/// is one) in a square of `codeSide` points, its expiry and the copy button.
class DevicePairingInvitationPage final : public QWidget {
public:
    static constexpr int codeSide = 245;

    explicit DevicePairingInvitationPage(const DevicePairingSheetActions& actions);

    void render(const DevicePairingModel& model, const DevicePairingPhase::Invitation& invitation);

    VantelyFormText& detail() const { return *detail_; }
    /// The card of the code shown; none while the invitation has no code.
    PairingQRCodeCard* code() const { return code_; }
    QLabel& expiryTitle() const { return *expiryTitle_; }
    LinkDateText& expiry() const { return *expiry_; }
    QPushButton& copyButton() const { return *copy_; }

private:
    VantelyFormText* detail_;
    QVBoxLayout* column_;
    PairingQRCodeCard* code_ = nullptr;
    QLabel* expiryTitle_;
    LinkDateText* expiry_;
    QPushButton* copy_;
    /// The image shown, so an unchanged one keeps its card.
    std::shared_ptr<const RasterImage> shownImage_;
};

/// A claimant waits: its name and code, to be compared, with allow and
/// "not my device".
class DevicePairingApprovalPage final : public QWidget {
public:
    explicit DevicePairingApprovalPage(const DevicePairingSheetActions& actions);

    void render(const DevicePairingModel& model, const DevicePairingPhase::Approval& approval);

    VantelyFormText& title() const { return *title_; }
    VantelyFormText& deviceName() const { return *deviceName_; }
    VantelyFormText& detail() const { return *detail_; }
    DevicePairingCodeBox& codeBox() const { return *codeBox_; }
    VantelyFormText& retryNote() const { return *retryNote_; }
    QPushButton& allowButton() const { return *allow_; }
    QPushButton& notMineButton() const { return *notMine_; }

private:
    VantelyFormText* title_;
    VantelyFormText* deviceName_;
    VantelyFormText* detail_;
    DevicePairingCodeBox* codeBox_;
    VantelyFormText* retryNote_;
    QPushButton* allow_;
    QPushButton* notMine_;
};

/// Paired: the admitted device, and the button into the next setup step.
class DevicePairingCompletePage final : public QWidget {
public:
    explicit DevicePairingCompletePage(const DevicePairingSheetActions& actions);

    void render(const DevicePairingPhase::Complete& complete, std::optional<LinkPrimaryAction> pendingAccessAction);

    VantelyFormText& title() const { return *title_; }
    VantelyFormText& deviceName() const { return *deviceName_; }
    VantelyFormText& detail() const { return *detail_; }
    QPushButton& doneButton() const { return *done_; }

private:
    VantelyFormText* title_;
    VantelyFormText* deviceName_;
    VantelyFormText* detail_;
    QPushButton* done_;
};

}  // namespace vantely
