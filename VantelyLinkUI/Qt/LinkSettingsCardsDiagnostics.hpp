#pragma once

#include <QtWidgets/QWidget>

class QPushButton;

namespace vantely {

class LinkApplicationModel;
class LinkCard;
class LinkProgressRow;
class LinkRootViewState;
class LinkSymbolLabel;
class NetworkBenchmarkModel;
class VantelyFormText;

/// The diagnostics card of the settings: the button that opens the network
/// tests (with a notice while a test runs or is hosted), and the export of
/// the diagnostics archive with its outcome. The export shows a progress
/// line instead of its button while it runs; the failure and saved lines
/// each show while their flag is set, so a cancelled save leaves the last
/// outcome in view. The models and the state outlive the card.
class LinkDiagnosticsCard final : public QWidget {
public:
    LinkDiagnosticsCard(LinkApplicationModel& application, NetworkBenchmarkModel& benchmark, LinkRootViewState& root,
                        QWidget* parent = nullptr);

    LinkCard& card() const { return *card_; }
    QPushButton& networkTestsButton() const { return *networkTests_; }
    LinkSymbolLabel& testActiveNotice() const { return *testActive_; }
    QPushButton& exportButton() const { return *export_; }
    LinkProgressRow& exportProgress() const { return *exporting_; }
    VantelyFormText& failureLine() const { return *failed_; }
    LinkSymbolLabel& savedLine() const { return *saved_; }

private:
    void render();

    LinkApplicationModel& application_;
    NetworkBenchmarkModel& benchmark_;
    QPushButton* networkTests_;
    LinkSymbolLabel* testActive_;
    QPushButton* export_;
    LinkProgressRow* exporting_;
    VantelyFormText* failed_;
    LinkSymbolLabel* saved_;
    LinkCard* card_;
};

}  // namespace vantely
