#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace vantely {

class LinkApplicationModel;
class LinkRootViewState;

/// The head of the device list: its title, then the add action and the
/// group's options at the trailing edge.
class LinkDevicesCardHeader final : public QWidget {
public:
    LinkDevicesCardHeader(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent = nullptr);

    QLabel& title() const { return *title_; }
    QPushButton& addButton() const { return *add_; }
    QToolButton& optionsMenu() const { return *options_; }

private:
    QLabel* title_;
    QPushButton* add_;
    QToolButton* options_;
};

}  // namespace vantely
