#pragma once

#include <QtWidgets/QWidget>

class QPushButton;

namespace vantely {

class LinkApplicationModel;
class LinkCard;
class VantelyFormText;

/// The settings card on the Screen Sharing server every remote session ends
/// at: whether the last readiness check found it and verified it, a check
/// again while it is unverified, the way to the sharing settings, and a note
/// that the window checks again on its own until the server is verified.
/// The check again is disabled while a check runs; both buttons are disabled
/// in a preview. The model outlives the view.
class LinkNativeCard final : public QWidget {
public:
    explicit LinkNativeCard(LinkApplicationModel& model, QWidget* parent = nullptr);

    LinkCard& card() const { return *card_; }
    VantelyFormText& detailText() const { return *detail_; }
    QPushButton& retryButton() const { return *retry_; }
    QPushButton& settingsButton() const { return *settings_; }
    VantelyFormText& autoCheckNote() const { return *autoCheck_; }

private:
    void refresh();

    LinkApplicationModel& model_;
    VantelyFormText* detail_;
    QPushButton* retry_;
    QPushButton* settings_;
    VantelyFormText* autoCheck_;
    LinkCard* card_;
};

}  // namespace vantely
