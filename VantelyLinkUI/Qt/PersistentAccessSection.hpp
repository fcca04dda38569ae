#pragma once

#include <QtWidgets/QWidget>

#include <cstddef>
#include <optional>
#include <string>

#include "VantelyLinkUI/LinkPrimaryAction.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessSectionDetails.hpp"

class QLabel;
class QPushButton;

namespace vantely {

class LinkApplicationModel;
class LinkProgressRow;
class LinkSymbolLabel;
class VantelyFormText;

/// Persistent access in the main window: the combined setup status with
/// its symbol, title and detail; the failure of the last enable or pause;
/// the operation under way; the status's next step with a second pause
/// button while persistent access is on; the login items as a recovery
/// step; and the closed details group. Every step runs through the
/// application model (only the login-items and refresh buttons reach the
/// persistent-access model), each as its own main-actor task. The model
/// outlives the section.
class PersistentAccessSection final : public QWidget {
public:
    explicit PersistentAccessSection(LinkApplicationModel& application, QWidget* parent = nullptr);

    /// The status symbol's picture and its name.
    QLabel& statusSymbol() const { return *symbol_; }
    const std::string& statusSymbolName() const { return symbolName_; }
    VantelyFormText& titleText() const { return *title_; }
    VantelyFormText& detailText() const { return *detail_; }
    LinkSymbolLabel& requestFailure() const { return *requestFailure_; }
    LinkProgressRow& progress() const { return *progress_; }
    /// The buttons of the arrangement shown.
    QPushButton& primaryButton() const;
    QPushButton& pauseButton() const;
    PersistentAccessButtonRow& actions() const { return *actions_; }
    /// The step shown on the primary button; none while it is hidden.
    const std::optional<LinkPrimaryAction>& shownAction() const { return shownAction_; }
    QWidget& recovery() const { return *recovery_; }
    QPushButton& recoverySettingsButton() const { return *recoverySettings_; }
    PersistentAccessSectionDetails& details() const { return *details_; }

private:
    void render();
    void renderHeader(bool available, std::string symbol, const std::string& titleKey, const std::string& detailKey);
    void renderActions();
    /// Starts `action` through the application model.
    void perform(LinkPrimaryAction action) const;

    LinkApplicationModel& application_;
    QLabel* symbol_;
    std::string symbolName_;
    bool symbolAvailable_ = false;
    VantelyFormText* title_;
    VantelyFormText* detail_;
    LinkSymbolLabel* requestFailure_;
    LinkProgressRow* progress_;
    PersistentAccessButtonRow* actions_;
    std::size_t primaryIndex_;
    std::size_t pauseIndex_;
    std::optional<LinkPrimaryAction> shownAction_;
    QWidget* recovery_;
    QPushButton* recoverySettings_;
    PersistentAccessSectionDetails* details_;
};

}  // namespace vantely
