/*
 * Turns one benchmark result into a fixed set of text lines. The helpers below each work out an
 * optional text, and benchmarkRowShowLine hides the line when there is none. The constructor
 * creates the labels empty and display fills them, so a row can be used again for another result.
 * Each call of display settles every line anew, so nothing of the former result stays in view.
 */
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewResultRow.hpp"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "VantelyLinkUI/LinkStrings.hpp"
// The results, as the model hands them out.
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/NetworkBenchmarkStatistics.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewParts.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

/// Below this many measured samples the loaded line shows their largest.
constexpr std::size_t benchmarkRowPercentileSamples = 20;


/// Shows `text` in `line`, or leaves the line out without one.
void benchmarkRowShowLine(VantelyFormText& line, const std::optional<QString>& text) {
    // A line without a text is hidden with its former words still in it; they are replaced in the
    // same call that shows it again.
    line.setVisible(text.has_value());
    if (text) line.setText(*text);
}

std::optional<QString> benchmarkRowSpeeds(const NetworkBenchmarkResult& result) {
    // Both directions share one sentence, so a result with only an upload shows no speeds, though
    // its loaded upload line can still appear.
    if (!result.upload || !result.download) return std::nullopt;
    return linkText("benchmark.speeds", {result.upload->megabitsPerSecond(), result.download->megabitsPerSecond()});
}

std::optional<QString> benchmarkRowIdle(const NetworkBenchmarkResult& result) {
    // Without a median the line is left out instead of showing a made-up zero. If measuredSamples
    // keeps eight of ten entries, the median comes from the eight while the text is given the
    // count ten.
    const auto middle = median(measuredSamples(result.idleRTTMilliseconds));
    if (!middle) return std::nullopt;
    // The count is of every entry, also those the median leaves out.
    return linkText("benchmark.idleLatency", {*middle, static_cast<std::int64_t>(result.idleRTTMilliseconds.size())});
}

/// The loaded line of one direction ("upload" or "download").
std::optional<QString> benchmarkRowLoaded(std::string_view direction,
                                          const std::optional<NetworkBenchmarkTransfer>& transfer) {
    if (!transfer) return std::nullopt;
    const auto samples = measuredSamples(transfer->loadedRTTMilliseconds());
    // A transfer can exist and still yield no value here, in which case its line is left out just
    // as for a missing transfer.
    const auto value = percentile95(samples);
    if (!value) return std::nullopt;
    auto key = benchmarkViewKey("benchmark.loaded.", direction);
    // For an upload, 19 samples give the key "benchmark.loaded.upload.max" and 20 give
    // "benchmark.loaded.upload.p95". Only the wording changes; the value comes from percentile95
    // in both cases. The count shown is of the measured samples, unlike the idle line's.
    key += samples.size() < benchmarkRowPercentileSamples ? ".max" : ".p95";
    return linkText(key, {*value, static_cast<std::int64_t>(samples.size())});
}

std::optional<QString> benchmarkRowError(const NetworkBenchmarkResult& result) {
    if (!result.error) return std::nullopt;
    return linkText(benchmarkViewKey("benchmark.error.", caseName(*result.error)));
}

}  // namespace

NetworkBenchmarkViewResultRow::NetworkBenchmarkViewResultRow(QWidget* parent) : QWidget(parent) {
    const auto& caption = VantelyTypography::caption();
    path_ = makeLinkText({}, VantelyTypography::headline(), primaryForegroundStyle);
    path_->setObjectName("benchmarkResultPath");
    // The status label's symbol and colour follow the status: one label for
    // a pass, one for everything else, and only one shown.
    passed_ = new LinkSymbolLabel({}, "checkmark.circle", font(), linkSuccessColour);
    passed_->setObjectName("benchmarkResultPassed");
    unpassed_ = new LinkSymbolLabel({}, "exclamationmark.circle", font(), secondaryForegroundStyle);
    unpassed_->setObjectName("benchmarkResultStatus");
    speeds_ = makeLinkText({}, font(), primaryForegroundStyle);
    speeds_->setObjectName("benchmarkResultSpeeds");
    idle_ = makeLinkText({}, caption, secondaryForegroundStyle);
    idle_->setObjectName("benchmarkResultIdle");
    loadedUpload_ = makeLinkText({}, caption, secondaryForegroundStyle);
    loadedUpload_->setObjectName("benchmarkResultLoadedUpload");
    loadedDownload_ = makeLinkText({}, caption, secondaryForegroundStyle);
    loadedDownload_->setObjectName("benchmarkResultLoadedDownload");
    routing_ = makeLinkText({}, caption, secondaryForegroundStyle);
    routing_->setObjectName("benchmarkResultRouting");
    error_ = makeLinkText({}, caption, secondaryForegroundStyle);
    error_->setObjectName("benchmarkResultError");

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // The path takes the spare width, which keeps the status at the far edge. Top alignment holds
    // the status beside the first line when the path wraps.
    header->addWidget(path_, 1);
    header->addWidget(passed_, 0, Qt::AlignTop);
    header->addWidget(unpassed_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(lineSpacing);
    column->addLayout(header);
    // A box layout gives a hidden widget neither room nor spacing, so the lines a result lacks
    // leave no gaps. The order of this list is the order on screen.
    for (auto* line : {speeds_, idle_, loadedUpload_, loadedDownload_, routing_, error_}) column->addWidget(line);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    followForegroundStyle(*divider, [] { return VantelyTheme::separator(); });

    // The divider stands apart from its result as the card's rows do.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(LinkCard::spacing);
    stack->addLayout(column);
    stack->addWidget(divider);
}

void NetworkBenchmarkViewResultRow::display(const NetworkBenchmarkResult& result) {
    path_->setText(linkText(benchmarkViewKey("benchmark.path.", caseName(result.path()))));
    // Only the exact passed status gets the check mark; any other status falls to the neutral
    // label. The text goes to the chosen label alone, so the hidden one may still hold the words
    // of an earlier result.
    const bool passed = result.status == NetworkBenchmarkResult::passed;
    auto& status = passed ? *passed_ : *unpassed_;
    // The status is already text and ends the key as it stands, where the path, routing and error
    // go through caseName first.
    status.setText(linkStrings().text(benchmarkViewKey("benchmark.status.", result.status)));
    passed_->setVisible(passed);
    unpassed_->setVisible(!passed);

    benchmarkRowShowLine(*speeds_, benchmarkRowSpeeds(result));
    benchmarkRowShowLine(*idle_, benchmarkRowIdle(result));
    benchmarkRowShowLine(*loadedUpload_, benchmarkRowLoaded("upload", result.upload));
    benchmarkRowShowLine(*loadedDownload_, benchmarkRowLoaded("download", result.download));
    // A result without routing reads as unknown, so this line is not hidden like its neighbours.
    const auto routing = result.routing.value_or(NetworkBenchmarkRouting::unknown);
    routing_->setText(linkText(benchmarkViewKey("benchmark.routing.", caseName(routing))));
    benchmarkRowShowLine(*error_, benchmarkRowError(result));
}

}  // namespace vantely
