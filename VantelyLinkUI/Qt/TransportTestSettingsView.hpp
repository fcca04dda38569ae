#pragma once

#include <QtWidgets/QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vantely {

class DisclosureGroup;
class TransportTestSettingsModel;

/// The transport test settings: a closed group of two switches for the
/// direct routes, a note on the relay, a reset button and the save-failure
/// and busy notes. Every control is disabled in preview and while a
/// benchmark is active. The model outlives the view.
class TransportTestSettingsView final : public QWidget {
public:
    TransportTestSettingsView(TransportTestSettingsModel& model, bool benchmarkActive, QWidget* parent = nullptr);

    bool benchmarkActive() const { return benchmarkActive_; }
    /// True while a benchmark is hosted, prepared or run.
    void setBenchmarkActive(bool active);

    DisclosureGroup& group() const { return *group_; }
    /// The controls, for tests and assistive technologies.
    QWidget& controls() const { return *controls_; }
    QCheckBox& directTCPToggle() const { return *directTCP_; }
    QCheckBox& directUDPToggle() const { return *directUDP_; }
    QPushButton& resetButton() const { return *reset_; }
    QLabel& saveFailedNote() const { return *saveFailed_; }
    QLabel& busyNote() const { return *busy_; }

private:
    void render();
    void applyToggles();

    TransportTestSettingsModel& model_;
    bool benchmarkActive_;
    QWidget* controls_;
    DisclosureGroup* group_;
    QCheckBox* directTCP_;
    QCheckBox* directUDP_;
    QPushButton* reset_;
    QLabel* saveFailed_;
    QLabel* busy_;
};

}  // namespace vantely
