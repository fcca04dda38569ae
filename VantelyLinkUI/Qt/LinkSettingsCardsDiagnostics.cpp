/*
 * Builds the settings card from which the user opens the network tests and exports diagnostics.
 * Its rows are made once and stay in the card; the tracked render pass only switches their
 * visibility and enabling from the flags of the two models. Clicks go the other way: one sets a
 * flag in the root view state, the other starts the export as a task of the application model. The
 * card keeps no export state of its own, so what it shows follows from the model's flags alone.
 */
#include "VantelyLinkUI/Qt/LinkSettingsCardsDiagnostics.hpp"

#include <QtGui/QFontInfo>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {

LinkDiagnosticsCard::LinkDiagnosticsCard(LinkApplicationModel& application, NetworkBenchmarkModel& benchmark,
                                         LinkRootViewState& root, QWidget* parent)
    : QWidget(parent),
      application_(application),
      benchmark_(benchmark),
      networkTests_(makeLinkButton(linkText("settings.networkTests"), LinkButtonStyle::bordered,
                                   [&root] { root.showsNetworkTests.set(true); })),
      testActive_(new LinkSymbolLabel(linkStrings().text("settings.testActive"), "waveform.path",
                                      VantelyTypography::caption(), secondaryForegroundStyle)),
      export_(makeLinkButton(linkText("diagnostics.export"), LinkButtonStyle::bordered,
                             [model = application.shared_from_this()] {
                                 // The handler holds a shared pointer to the model and hands the
                                 // started closure its own copy, so neither needs the card.
                                 // shared_from_this() runs while the card is constructed, so a
                                 // shared_ptr must already own the model by then; otherwise it
                                 // throws std::bad_weak_ptr.
                                 startOnMainActor([model] { return model->exportDiagnosticsButtonTapped(); });
                             })),
      exporting_(new LinkProgressRow("diagnostics.exporting")),
      failed_(makeLinkSecondaryText("diagnostics.failed", textStyleFont(VantelyTextStyle::callout))),
      saved_(new LinkSymbolLabel(linkStrings().text("diagnostics.saved"), "checkmark.circle",
                                 textStyleFont(VantelyTextStyle::callout), primaryForegroundStyle)) {
    networkTests_->setObjectName("diagnosticsNetworkTestsButton");
    // QFontInfo gives the size in points of the font really used. QFont::pointSizeF() would return
    // -1 for a font whose size was set in pixels.
    networkTests_->setIcon(linkSymbolIcon("speedometer", QFontInfo(networkTests_->font()).pointSizeF()));
    testActive_->setObjectName("diagnosticsTestActiveNotice");
    export_->setObjectName("diagnosticsExportButton");
    exporting_->setObjectName("diagnosticsExportProgress");
    failed_->setObjectName("diagnosticsFailureLine");
    saved_->setObjectName("diagnosticsSavedLine");
    // Fixed in both directions holds the buttons at their size hint instead of letting the layout
    // stretch them.
    for (auto* button : {networkTests_, export_}) button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* detail = makeLinkSecondaryText("diagnostics.detail", font());
    card_ = new LinkCard(linkStrings().text("diagnostics.title"), "stethoscope",
                         {detail, networkTests_, testActive_, export_, exporting_, failed_, saved_});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    renderTracked(*this, [this] { render(); });
}

void LinkDiagnosticsCard::render() {
    // A benchmark only being prepared runs no test yet.
    testActive_->setVisible(benchmark_.isRunning() || benchmark_.isHosting());
    // Read once so that the button and the progress line swap on the same value: exactly one of
    // them is unhidden after each pass.
    const bool exporting = application_.isExportingDiagnostics();
    export_->setVisible(!exporting);
    export_->setEnabled(!application_.isPreview());
    exporting_->setVisible(exporting);
    // The two outcome flags are read independently of each other and of `exporting`, so an outcome
    // line stays beside the progress line for as long as the model leaves its flag set.
    failed_->setVisible(application_.diagnosticsExportFailed());
    saved_->setVisible(application_.diagnosticsExported());
}

}  // namespace vantely
