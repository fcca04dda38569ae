/*
 * Shows the model's results as rows inside one card. The constructor builds the fixed parts and an
 * empty column for the rows; render then fits the number of rows to the results and refills them.
 * rows_ and rowStack_ must change together, since a row's index in the vector is also its place on
 * screen.
 */
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewResultsCard.hpp"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewParts.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewResultRow.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {

NetworkBenchmarkViewResultsCard::NetworkBenchmarkViewResultsCard(NetworkBenchmarkModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* units =
        makeLinkText(linkText("benchmark.units"), VantelyTypography::caption(), secondaryForegroundStyle);
    units->setObjectName("benchmarkUnits");
    // The rows get a container of their own, so they can come and go between the units note and
    // the export button while the card's list of parts stays fixed.
    auto* rows = new QWidget;
    rowStack_ = new QVBoxLayout(rows);
    rowStack_->setContentsMargins(0, 0, 0, 0);
    rowStack_->setSpacing(LinkCard::spacing);
    auto* exportButton =
        makeLinkButton(linkText("benchmark.export"), LinkButtonStyle::bordered, [this] { model_.exportReport(); });
    exportButton->setObjectName("benchmarkExport");
    exportFailed_ = makeLinkText(linkText("benchmark.exportFailed"), textStyleFont(VantelyTextStyle::callout),
                                          linkFailureColour);
    exportFailed_->setObjectName("benchmarkExportFailed");

    card_ = new LinkCard(linkStrings().text("benchmark.results"), "chart.bar",
                         {units, rows, makeBenchmarkViewRow({exportButton}), exportFailed_});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    renderTracked(*this, [this] { render(); });
}

void NetworkBenchmarkViewResultsCard::render() {
    const auto& results = model_.results();
    // An empty list hides the card but does not end the method: the loop below still deletes the
    // rows left from before.
    setVisible(!results.empty());
    // Rows stand for positions in the list: the surplus goes, the missing
    // ones are added, and every row shows the result now at its place.
    while (rows_.size() > results.size()) {
        // Deleting a widget also takes it out of its parent and layout, so only the pointer in
        // rows_ remains to be dropped. Going from five rows to three results deletes the last two.
        delete rows_.back();
        rows_.pop_back();
    }
    while (rows_.size() < results.size()) {
        rows_.push_back(new NetworkBenchmarkViewResultRow);
        rowStack_->addWidget(rows_.back());
    }
    // Both lists have the same length by now, so one index serves both.
    for (std::size_t index = 0; index < results.size(); ++index) rows_[index]->display(results[index]);
    exportFailed_->setVisible(model_.exportFailed());
}

}  // namespace vantely
