#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"

class QLabel;
class QPushButton;

namespace vantely {

class DisclosureGroup;
class PersistentAccessButtonRow;
class PersistentAccessModel;

/// The rows that describe the worker's connectivity, made by the owner (the
/// main window's connectivity rows, whose settings action the owner binds):
/// the widget, and how to show a snapshot in it (none: nothing reported).
struct PersistentAccessConnectivityRows {
    QWidget* widget = nullptr;
    std::function<void(const std::optional<LinkConnectivitySnapshot>&)> show;
};

/// The closed details group of the persistent-access section: the login
/// item's state once inspected, the worker's connectivity rows, and the
/// login-items and refresh buttons. The model outlives the group.
class PersistentAccessSectionDetails final : public QWidget {
public:
    PersistentAccessSectionDetails(PersistentAccessModel& model, PersistentAccessConnectivityRows rows,
                                   QWidget* parent = nullptr);

    /// Shows the model's state; the section calls it from its render pass.
    void render();

    DisclosureGroup& group() const { return *group_; }
    /// The login item's state, shown once the worker was inspected.
    QWidget& backgroundLine() const { return *background_; }
    QLabel& backgroundValue() const { return *backgroundValue_; }
    QPushButton& settingsButton() const;
    QPushButton& refreshButton() const;
    PersistentAccessButtonRow& buttons() const { return *buttons_; }

private:
    PersistentAccessModel& model_;
    PersistentAccessConnectivityRows rows_;
    QWidget* background_;
    QLabel* backgroundValue_;
    PersistentAccessButtonRow* buttons_;
    std::size_t settingsIndex_;
    std::size_t refreshIndex_;
    DisclosureGroup* group_;
};

}  // namespace vantely
