/*
 * Builds the settings card for program updates and keeps it in step with the update model. User
 * input goes straight to the model, as a new value for the automatic setting or a request to
 * check, and the widgets are not changed in those handlers. The tracked render pass then derives
 * text, visibility and enabling from the model, so the model remains the one source of what the
 * card shows.
 */
#include "VantelyLinkUI/Qt/LinkSettingsCardsUpdates.hpp"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/LinkUpdateModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {

LinkUpdatesCard::LinkUpdatesCard(LinkUpdateModel& updates, bool isPreview, QWidget* parent)
    : QWidget(parent),
      updates_(updates),
      isPreview_(isPreview),
      automatic_(new QCheckBox(linkText("updates.automatic"))),
      status_(makeLinkSecondaryText("updates.status.ready", textStyleFont(VantelyTextStyle::callout))),
      version_(makeLinkSecondaryText("updates.version", VantelyTypography::caption())),
      check_(makeLinkButton(linkText("updates.check"), LinkButtonStyle::bordered, [this] {
          // The same call serves both wordings of the button; whether it reads as a check or an
          // install is decided in render().
          updates_.checkForUpdates();
      })),
      manualInstall_(makeLinkSecondaryText("updates.manualDetail", VantelyTypography::caption())) {
    automatic_->setObjectName("updatesAutomaticToggle");
    status_->setObjectName("updatesStatusLine");
    version_->setObjectName("updatesVersionLine");
    check_->setObjectName("updatesCheckButton");
    manualInstall_->setObjectName("updatesManualInstallNote");
    // The button takes the size hint of its current label, which changes between the check and
    // install wordings, and does not fill the card's width.
    check_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks only: the render pass sets the box without writing back.
    connect(automatic_, &QCheckBox::clicked, this, [this](bool on) { updates_.setAutomaticallyUpdates(on); });

    auto* detail = makeLinkSecondaryText("updates.detail", textStyleFont(VantelyTextStyle::callout));
    card_ = new LinkCard(linkStrings().text("updates.title"), "arrow.down.circle",
                         {automatic_, detail, status_, version_, check_, manualInstall_});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    renderTracked(*this, [this] { render(); });
}

// Copies the model's state into the rows. For example, with status ready, no version and no
// waiting install, the status line, version line and note are hidden and the button carries the
// check wording.
void LinkUpdatesCard::render() {
    const auto status = updates_.status();
    const auto& version = updates_.availableVersion();
    // Read beside the status and the command's enabling, which change with it.
    const bool installWaits = updates_.hasWaitingInstall();

    automatic_->setChecked(updates_.automaticallyUpdates());
    // An unavailable updater locks the switch too, while its checked state still shows the model's
    // setting.
    automatic_->setEnabled(!isPreview_ && status != LinkUpdateStatus::unavailable);
    status_->setVisible(status != LinkUpdateStatus::ready);
    status_->setText(linkText(updates_.statusKey()));
    version_->setVisible(version.has_value());
    // The optional may be read only when it holds a version. When it is empty the label keeps its
    // previous text, which does no harm as the line above has hidden it.
    if (version) version_->setText(linkText("updates.version", {*version}));
    check_->setText(linkText(installWaits ? "updates.install" : "updates.check"));
    // Enabling comes from the model alone outside a preview, whichever wording the button has.
    check_->setEnabled(!isPreview_ && updates_.canCheckForUpdates());
    manualInstall_->setVisible(installWaits);
}

}  // namespace vantely
