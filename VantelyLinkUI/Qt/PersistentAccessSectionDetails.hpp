#pragma once

#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace vantely {

class ConnectivityStatusRows;
class DisclosureGroup;
class PersistentAccessButtonRow;
class PersistentAccessModel;

/// The closed details group of the persistent-access section: the login
/// item's state once inspected, the connectivity rows of the worker's last
/// network report (none while the model has no usable one), and the
/// login-items and refresh buttons. The rows' Local Network button runs
/// `openNetworkSettings`. The model outlives the group.
class PersistentAccessSectionDetails final : public QWidget {
public:
    PersistentAccessSectionDetails(PersistentAccessModel& model, std::function<void()> openNetworkSettings,
                                   QWidget* parent = nullptr);

    /// Shows the model's state; the section calls it from its render pass.
    void render();

    DisclosureGroup& group() const { return *group_; }
    /// The login item's state, shown once the worker was inspected.
    QWidget& backgroundLine() const { return *background_; }
    QLabel& backgroundValue() const { return *backgroundValue_; }
    ConnectivityStatusRows& connectivityRows() const { return *rows_; }
    QPushButton& settingsButton() const;
    QPushButton& refreshButton() const;
    PersistentAccessButtonRow& buttons() const { return *buttons_; }

private:
    PersistentAccessModel& model_;
    QWidget* background_;
    QLabel* backgroundValue_;
    ConnectivityStatusRows* rows_;
    PersistentAccessButtonRow* buttons_;
    std::size_t settingsIndex_;
    std::size_t refreshIndex_;
    DisclosureGroup* group_;
};

}  // namespace vantely
