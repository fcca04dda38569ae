#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkUI/DevicePairingPhase.hpp"
#include "VantelyLinkUI/Qt/DevicePairingPageParts.hpp"

namespace vantely {

class DevicePairingApprovalPage;
class DevicePairingCompletePage;
class DevicePairingCrossFade;
class DevicePairingFailedPage;
class DevicePairingInvitationPage;
class DevicePairingJoinInputPage;
class DevicePairingJoinReadyPage;
class DevicePairingJoinWaitingPage;
class DevicePairingModel;
class DevicePairingProgressPage;
class DevicePairingSheetFooter;
class DevicePairingSheetHeader;
class DevicePairingSheetIcon;
class LinkApplicationModel;

/// What the pairing sheet shows, for the dialog over the main window and for
/// the preview window alike: a centred column 480 points wide, 24 points in
/// from every side, 20 points between the header, the phase's icon, the
/// page of the current phase and the footer, on the window background.
///
/// It holds no pairing state: every pass reads the pairing model (and, for
/// the success screen's next step, the application model), and every button
/// starts one task on the main actor with an operation of theirs. A change
/// of phase cross-fades the whole column unless reduce motion is on.
///
/// Each time it comes on screen it starts the owner's invitation when the
/// model is still `preparing`, in a task that ends when it leaves the
/// screen; each time it leaves the screen (or goes while shown) the
/// attempt is cancelled in a task of its own that runs to its end.
/// `dismiss` closes whatever presents it. The models outlive the view;
/// `application` may be null (the preview has none).
class DevicePairingSheetContent final : public QWidget {
public:
    static constexpr int columnWidth = 480;
    static constexpr int padding = 24;
    static constexpr int spacing = 20;

    DevicePairingSheetContent(DevicePairingModel& model, LinkApplicationModel* application,
                              std::function<void()> dismiss, QWidget* parent = nullptr);
    ~DevicePairingSheetContent() override;

    DevicePairingSheetHeader& header() const { return *header_; }
    DevicePairingSheetIcon& icon() const { return *icon_; }
    DevicePairingSheetFooter& footer() const { return *footer_; }
    DevicePairingProgressPage& progressPage() const { return *progress_; }
    DevicePairingInvitationPage& invitationPage() const { return *invitation_; }
    DevicePairingApprovalPage& approvalPage() const { return *approval_; }
    DevicePairingCompletePage& completePage() const { return *complete_; }
    DevicePairingFailedPage& failedPage() const { return *failed_; }
    DevicePairingJoinInputPage& joinInputPage() const { return *joinInput_; }
    DevicePairingJoinReadyPage& joinReadyPage() const { return *joinReady_; }
    DevicePairingJoinWaitingPage& joinWaitingPage() const { return *joinWaiting_; }
    /// The page of the current phase.
    QWidget* shownPage() const { return shownPage_; }
    const DevicePairingCrossFade& crossFade() const { return *fade_; }
    /// The invitation started on coming on screen; for tests.
    const runtime::Task<void>& appearanceTask() const { return appearance_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    DevicePairingSheetActions makeActions();
    void render();
    void showPhase(const DevicePairingPhase& phase);
    QWidget* pageOf(const DevicePairingPhase& phase);
    void appear();
    void disappear();

    DevicePairingModel& model_;
    LinkApplicationModel* application_;
    std::function<void()> dismiss_;
    DevicePairingSheetActions actions_;
    DevicePairingSheetHeader* header_;
    DevicePairingSheetIcon* icon_;
    DevicePairingProgressPage* progress_;
    DevicePairingInvitationPage* invitation_;
    DevicePairingApprovalPage* approval_;
    DevicePairingCompletePage* complete_;
    DevicePairingFailedPage* failed_;
    DevicePairingJoinInputPage* joinInput_;
    DevicePairingJoinReadyPage* joinReady_;
    DevicePairingJoinWaitingPage* joinWaiting_;
    DevicePairingSheetFooter* footer_;
    DevicePairingCrossFade* fade_;
    QWidget* shownPage_ = nullptr;
    /// The phase of the last pass, so only a change of it fades.
    std::optional<DevicePairingPhase> shownPhase_;
    bool onScreen_ = false;
    runtime::Task<void> appearance_;
};

}  // namespace vantely
