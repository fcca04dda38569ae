#pragma once

#include <QtWidgets/QWidget>

class QPushButton;
class QToolButton;

namespace vantely {

class FittingLayout;
class LinkApplicationModel;
class LinkRootViewState;
class VantelyFormText;

/// What the card offers while no other device is in the group: a note, the
/// actions that add a device or join another owner's group (side by side
/// where they fit, else one under the other), and a progress row while this
/// computer is being prepared or its group changed.
class LinkDevicesCardActions final : public QWidget {
public:
    /// The same controls, once in each arrangement.
    struct Controls {
        QPushButton* add;
        QPushButton* join;
        /// Shown only while there is a group to leave.
        QToolButton* options;
    };

    /// What the offer shows and lets the user do.
    struct Shown {
        bool hasGroup = false;
        bool addEnabled = false;
        bool joinEnabled = false;
        bool optionsEnabled = false;
        bool showsProgress = false;
    };

    LinkDevicesCardActions(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent = nullptr);

    void setShown(const Shown& shown);

    VantelyFormText& detail() const { return *detail_; }
    FittingLayout& fitting() const { return *fitting_; }
    /// The side-by-side arrangement, then the stacked one.
    const Controls& row() const { return row_; }
    const Controls& column() const { return column_; }
    /// The controls of the arrangement shown now.
    const Controls& shownControls() const;
    QWidget& progressRow() const { return *progress_; }

private:
    VantelyFormText* detail_;
    FittingLayout* fitting_;
    Controls row_;
    Controls column_;
    QWidget* progress_;
};

}  // namespace vantely
