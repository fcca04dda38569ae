#pragma once

#include <QtWidgets/QWidget>

class QPushButton;

namespace vantely {

class LinkApplicationModel;
class LinkCard;
class VantelyFormText;

/// The card the window shows until this computer's identity and device
/// group are prepared: what the step is for, then either a working row
/// (spinner and "preparing") or, once preparing failed, the failure text and
/// a retry. The failure shows while the identity is unavailable or the
/// device group could not be prepared (offline); any other problem leaves
/// the working row, as setup is still under way. The retry is disabled
/// while a preparation runs and in a preview. The model outlives the view.
class LinkSetupCard final : public QWidget {
public:
    explicit LinkSetupCard(LinkApplicationModel& model, QWidget* parent = nullptr);

    LinkCard& card() const { return *card_; }
    VantelyFormText& detailText() const { return *detail_; }
    VantelyFormText& failedText() const { return *failed_; }
    QPushButton& retryButton() const { return *retry_; }
    /// The spinner beside "preparing".
    QWidget& progressRow() const { return *progress_; }

private:
    void refresh();

    LinkApplicationModel& model_;
    VantelyFormText* detail_;
    VantelyFormText* failed_;
    QPushButton* retry_;
    QWidget* progress_;
    LinkCard* card_;
};

}  // namespace vantely
