#pragma once

#include <QtWidgets/QDialog>

class QPushButton;
class QScrollArea;

namespace vantely {

class LinkRootViewState;
class LinkSymbolLabel;
class TransportTestSettingsModel;

/// The network tests over the main window: a window-modal sheet of 720 by
/// 580 points with a title and a Done button (the default, so Return closes
/// it), and below a divider a scroll area holding the benchmark screen,
/// under an orange notice while the stored transport test policy restricts
/// the direct routes.
///
/// The sheet follows the root view's `showsNetworkTests`: it opens while the
/// flag is set and closes when it is cleared; Done, Escape or the window
/// manager's close only clear the flag. The state and the model outlive the
/// sheet; it takes `benchmark` as its child.
class LinkNetworkTestsSheet final : public QDialog {
public:
    static constexpr int sheetWidth = 720;
    static constexpr int sheetHeight = 580;

    LinkNetworkTestsSheet(LinkRootViewState& root, TransportTestSettingsModel& transportTests, QWidget* benchmark,
                          QWidget* parent = nullptr);

    QPushButton& doneButton() const { return *done_; }
    LinkSymbolLabel& transportTestsNotice() const { return *notice_; }
    QScrollArea& scrollArea() const { return *scroll_; }

    /// Clears the flag; the sheet closes when it sees it cleared.
    void done(int result) override;

private:
    void render();

    LinkRootViewState& root_;
    TransportTestSettingsModel& transportTests_;
    QPushButton* done_;
    LinkSymbolLabel* notice_;
    QScrollArea* scroll_;
};

}  // namespace vantely
