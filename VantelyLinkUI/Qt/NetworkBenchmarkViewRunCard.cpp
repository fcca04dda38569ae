/*
 * Offers the controls for pasting a link and running a benchmark, and follows the run. The
 * constructor assembles the card, with two helpers that build a row each and set the members
 * belonging to it. The buttons and menu items call the model, and render decides from the model
 * what is visible and enabled. The run controls appear once there is a link; a run disables them
 * and shows the progress row.
 */
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewRunCard.hpp"

#include <QtGui/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewParts.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {

NetworkBenchmarkViewRunCard::NetworkBenchmarkViewRunCard(NetworkBenchmarkModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    const auto callout = textStyleFont(VantelyTextStyle::callout);
    paste_ = makeLinkButton(linkText("benchmark.paste"), LinkButtonStyle::bordered, [this] { model_.pasteLink(); });
    paste_->setObjectName("benchmarkPaste");
    loaded_ = new LinkSymbolLabel(linkStrings().text("benchmark.loaded"), "checkmark.circle", callout,
                                  primaryForegroundStyle);
    loaded_->setObjectName("benchmarkLoaded");
    error_ = makeLinkText({}, callout, linkFailureColour);
    error_->setObjectName("benchmarkError");

    auto* detail = makeLinkText(linkText("benchmark.run.detail"), font(), secondaryForegroundStyle);
    // The two helpers run while this list is built and set runControls_, progress_, currentPath_
    // and stage_, which render needs. The list copies the pointers paste_, loaded_ and error_, so
    // those widgets must be made before it.
    card_ =
        new LinkCard(linkStrings().text("benchmark.run.title"), "speedometer",
                     {detail, makeBenchmarkViewRow({paste_, loaded_}), makeRunControls(), makeProgressRow(), error_});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    renderTracked(*this, [this] { render(); });
}

QWidget* NetworkBenchmarkViewRunCard::makeRunControls() {
    auto* all =
        makeLinkButton(linkText("benchmark.all"), LinkButtonStyle::borderedProminent, [this] { model_.startRun(); });
    all->setObjectName("benchmarkRunAll");
    auto* individual = new QPushButton(linkText("benchmark.individual"));
    individual->setObjectName("benchmarkRunOne");
    // The button is the menu's parent because setMenu does not take ownership; the menu is then
    // deleted with the button.
    auto* menu = new QMenu(individual);
    menu->setObjectName("benchmarkRunOneMenu");
    // The menu gets an item for each path that allCases lists. A path with no text under its key
    // shows the key itself.
    for (const auto path : allCases<NetworkBenchmarkPath>()) {
        const auto key = benchmarkViewKey("benchmark.path.", caseName(path));
        auto* item = menu->addAction(linkText(key));
        item->setObjectName(QString::fromStdString(benchmarkViewKey("benchmarkRunPath.", caseName(path))));
        // The path is captured by value, so each item starts its own path after the loop has
        // ended. Passing this as the context ends the connection when the card is destroyed.
        connect(item, &QAction::triggered, this, [this, path] { model_.startRun(path); });
    }
    individual->setMenu(menu);
    runControls_ = makeBenchmarkViewRow({all, individual});
    runControls_->setObjectName("benchmarkRunControls");
    return runControls_;
}

QWidget* NetworkBenchmarkViewRunCard::makeProgressRow() {
    const auto& caption = VantelyTypography::caption();
    currentPath_ = makeLinkText({}, caption, secondaryForegroundStyle);
    currentPath_->setObjectName("benchmarkCurrentPath");
    stage_ = makeLinkText({}, caption, secondaryForegroundStyle);
    stage_->setObjectName("benchmarkStage");
    auto* cancel =
        makeLinkButton(linkText("benchmark.cancel"), LinkButtonStyle::bordered, [this] { model_.cancelRun(); });
    cancel->setObjectName("benchmarkCancelRun");

    // Laid out by hand because makeBenchmarkViewRow takes only widgets and gives them no stretch,
    // while the two text lines here form a nested layout that must grow.
    progress_ = new QWidget;
    progress_->setObjectName("benchmarkProgress");
    auto* row = new QHBoxLayout(progress_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new VantelyButtonLoadingIndicator, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(currentPath_);
    column->addWidget(stage_);
    // The column takes the flexible space, so its lines wrap before they
    // push the cancel button out.
    row->addLayout(column, 1);
    row->addWidget(cancel, 0, Qt::AlignVCenter);
    return progress_;
}

void NetworkBenchmarkViewRunCard::render() {
    const bool running = model_.isRunning();
    const bool hasLink = model_.hasLink();
    // Pasting is off during a run, so this button cannot bring in another link halfway through.
    paste_->setEnabled(!model_.isPreview() && !running);
    loaded_->setVisible(hasLink);
    runControls_->setVisible(hasLink);
    // Qt passes the disabled state down to child widgets, so this one call covers both buttons.
    // They stay visible during the run, as their visibility depends on the link alone.
    runControls_->setEnabled(!running);

    progress_->setVisible(running);
    // A run may have no current path, in which case only the stage line is left beside the loading
    // indicator.
    const auto& path = model_.currentPath();
    currentPath_->setVisible(path.has_value());
    if (path) currentPath_->setText(linkText(benchmarkViewKey("benchmark.path.", caseName(*path))));
    // The stage text is set on every render, also when no run is on, but it is seen only while the
    // progress row shows.
    stage_->setText(linkText(benchmarkViewKey("benchmark.stage.", model_.stage())));

    const auto& error = model_.error();
    // The error depends on neither the link nor the run, so it stays on the card for as long as
    // the model holds one.
    error_->setVisible(error.has_value());
    if (error) error_->setText(linkText(benchmarkViewKey("benchmark.error.", caseName(*error))));
}

}  // namespace vantely
