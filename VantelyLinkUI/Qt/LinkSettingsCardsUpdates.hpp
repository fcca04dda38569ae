#pragma once

#include <QtWidgets/QWidget>

class QCheckBox;
class QPushButton;

namespace vantely {

class LinkCard;
class LinkUpdateModel;
class VantelyFormText;

/// The updates card of the settings: the automatic-updates switch, its
/// explanation, the update's status and version, the check (or install)
/// button and, while an update waits for the user, the note that the
/// program restarts to install it. Every control is disabled in preview.
/// The model outlives the card.
class LinkUpdatesCard final : public QWidget {
public:
    LinkUpdatesCard(LinkUpdateModel& updates, bool isPreview, QWidget* parent = nullptr);

    LinkCard& card() const { return *card_; }
    QCheckBox& automaticToggle() const { return *automatic_; }
    VantelyFormText& statusLine() const { return *status_; }
    VantelyFormText& versionLine() const { return *version_; }
    QPushButton& checkButton() const { return *check_; }
    VantelyFormText& manualInstallNote() const { return *manualInstall_; }

private:
    void render();

    LinkUpdateModel& updates_;
    const bool isPreview_;
    QCheckBox* automatic_;
    VantelyFormText* status_;
    VantelyFormText* version_;
    QPushButton* check_;
    VantelyFormText* manualInstall_;
    LinkCard* card_;
};

}  // namespace vantely
