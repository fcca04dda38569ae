/*
 * Drives the network benchmark screen through a model whose hosts, runs, pasteboard and save panel
 * are scripted, and checks what the widgets then show. A test builds a bench that owns both the
 * model and the view, acts through a button or a scripted answer, calls settle(), and then reads
 * widgets found by their object names. Settling comes before reading, because model work and Qt
 * events are queued and the widgets would otherwise still show the earlier state. Expected texts
 * come from linkText() with a key, so the tests check which string is chosen and not its wording.
 */
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkDateText.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkView.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewHostingCard.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewResultRow.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewResultsCard.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewRunCard.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "tests/VantelyLinkUI/NetworkBenchmarkModelTesting.hpp"
#include "tests/VantelyLinkUI/Qt/LinkCardTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

/// The one child of `root` named `name`; a missing one fails the test.
template <class Widget = QWidget>
Widget& benchmarkViewChild(const QObject& root, const char* name) {
    // The search covers all descendants, hidden ones included, so a widget can be fetched before
    // it is shown. A widget of another type than `Widget` is not counted.
    const auto found = root.findChildren<Widget*>(name);
    // Two matches throw as well as none, since picking one could test the wrong widget. Names that
    // repeat in each result row must therefore be looked up from the row once there are several
    // rows. GoogleTest reports the exception as a failure of the running test.
    if (found.size() != 1) throw std::logic_error(std::string("not exactly one ") + name);
    return *found.front();
}

QPushButton& benchmarkViewButton(const QObject& root, const char* name) {
    return benchmarkViewChild<QPushButton>(root, name);
}

/// What a label shows, for the label found by `name`.
QString benchmarkViewText(const QObject& root, const char* name) {
    return benchmarkViewChild<QLabel>(root, name).text();
}

/// A screen over a model with scripted ends, shown at a sheet's width.
struct NetworkBenchmarkViewBench {
    // Both settle() and the screenshots use this width, so the checked layout and the saved one
    // wrap their text alike.
    static constexpr int sheetWidth = 640;
    // Must stay declared before `view`: members are built in order and destroyed in reverse, so
    // the model exists before the view refers to it and outlives it.
    testing::NetworkBenchmarkModelBench models;
    NetworkBenchmarkView view;

    explicit NetworkBenchmarkViewBench(bool preview = false) : models(preview), view(*models.model) {
        // The view must be shown before anything is checked, because isVisible() is false for a
        // child whose window is hidden.
        view.show();
        settle();
    }

    /// Runs what the model and the view have pending, until both are quiet.
    void settle() {
        // Draining the model can post Qt events, and handling those can queue more model work, so
        // the two alternate for three rounds.
        for (int pass = 0; pass < 3; ++pass) {
            models.drain();
            testing::processPendingEvents();
        }
        // heightForWidth() gives -1 when the layout has no height that depends on width, and the
        // size hint then wins. Resizing on each call makes room for cards that have just appeared.
        // The events processed afterwards let the new geometry take effect before a test reads it.
        view.resize(sheetWidth, std::max(view.sizeHint().height(), view.heightForWidth(sheetWidth)));
        testing::processPendingEvents();
    }

    /// Saves the screen in the light and the dark look.
    void shoot(const char* name) { testing::saveLinkCardScreenshots(view, name, sheetWidth); }

    /// Runs the relay path once and answers it with `result`.
    void collect(NetworkBenchmarkResult result) {
        // A link is loaded just for the first call, so a second collect() goes on with the same
        // link and the earlier results stay.
        if (!models.model->hasLink()) models.loadLink();
        models.model->startRun(NetworkBenchmarkPath::relay);
        // The started run must get as far as waiting for its scripted test before that test can be
        // fetched and answered.
        models.drain();
        models.test().answer.resume(std::move(result));
        settle();
    }

    // True when the widget and all its ancestors are visible, so a widget inside a hidden card
    // counts as not shown. A missing name throws instead of giving false, which keeps a misspelled
    // name from passing an EXPECT_FALSE.
    bool shows(const char* name) const { return benchmarkViewChild(view, name).isVisible(); }
};

// Builds a fresh bench for both modes and expects the same idle screen from each. The create and
// paste buttons stay visible in preview and differ just in being disabled.
TEST(NetworkBenchmarkViewTests, CreatingAndPastingAreDisabledInPreview) {
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview);
        NetworkBenchmarkViewBench bench(preview);
        auto& create = benchmarkViewButton(bench.view, "benchmarkCreate");
        auto& paste = benchmarkViewButton(bench.view, "benchmarkPaste");
        EXPECT_TRUE(create.isVisible());
        EXPECT_EQ(create.text(), linkText("benchmark.create"));
        EXPECT_EQ(linkButtonStyle(create), LinkButtonStyle::borderedProminent);
        EXPECT_EQ(create.isEnabled(), !preview);
        EXPECT_EQ(paste.text(), linkText("benchmark.paste"));
        EXPECT_EQ(paste.isEnabled(), !preview);
        // These widgets already exist and are merely hidden, since the lookup would throw for a
        // missing one.
        EXPECT_FALSE(bench.shows("benchmarkHosting"));
        EXPECT_FALSE(bench.shows("benchmarkPreparing"));
        EXPECT_FALSE(bench.shows("benchmarkLoaded"));
        EXPECT_FALSE(bench.shows("benchmarkRunControls"));
        EXPECT_FALSE(bench.shows("benchmarkProgress"));
        EXPECT_FALSE(bench.shows("benchmarkError"));
        EXPECT_FALSE(bench.view.resultsCard().isVisible());
        if (preview) bench.shoot("NetworkBenchmarkPreview");
    }
}

// Collects one result first because the results card stays hidden without any, and its position
// could then not be compared.
TEST(NetworkBenchmarkViewTests, TheCardsStackWithTheirTitlesAndSymbols) {
    NetworkBenchmarkViewBench bench;
    bench.collect(testing::benchmarkResult(NetworkBenchmarkPath::relay));
    struct Card {
        LinkCard& card;
        const char* title;
        const char* symbol;
    };
    const Card cards[] = {{bench.view.hostingCard().card(), "benchmark.host.title", "network"},
                          {bench.view.runCard().card(), "benchmark.run.title", "speedometer"},
                          {bench.view.resultsCard().card(), "benchmark.results", "chart.bar"}};
    for (const auto& [card, title, symbol] : cards) {
        SCOPED_TRACE(title);
        EXPECT_EQ(card.header().text(), linkText(title));
        EXPECT_EQ(card.header().symbolName(), symbol);
    }
    const auto& hosting = bench.view.hostingCard();
    const auto& run = bench.view.runCard();
    // QRect::bottom() is the last row inside the rectangle, so the gap needs the extra -1. A card
    // with top 0 and height 100 has bottom 99; if the next one starts at 112, the gap is 112 - 99
    // - 1 = 12.
    EXPECT_EQ(run.geometry().top() - hosting.geometry().bottom() - 1, NetworkBenchmarkView::cardSpacing);
    EXPECT_EQ(bench.view.resultsCard().geometry().top() - run.geometry().bottom() - 1,
              NetworkBenchmarkView::cardSpacing);
}

// Walks through one hosting session: create, cancel while preparing, create again, receive the
// host, see a path running, copy the link and stop. Each phase builds on the one before, so the
// order matters.
TEST(NetworkBenchmarkViewTests, TheHostingCardFollowsTheHostFromPreparingToStopped) {
    NetworkBenchmarkViewBench bench;
    auto& model = *bench.models.model;
    benchmarkViewButton(bench.view, "benchmarkCreate").click();
    bench.settle();
    ASSERT_TRUE(model.isPreparing());
    EXPECT_TRUE(bench.shows("benchmarkPreparing"));
    EXPECT_FALSE(bench.shows("benchmarkCreate"));
    EXPECT_FALSE(bench.shows("benchmarkHosting"));
    EXPECT_EQ(benchmarkViewButton(bench.view, "benchmarkCancelHosting").text(), linkText("benchmark.cancel"));
    bench.shoot("NetworkBenchmarkPreparing");

    benchmarkViewButton(bench.view, "benchmarkCancelHosting").click();
    bench.settle();
    EXPECT_FALSE(model.isPreparing());
    EXPECT_TRUE(bench.shows("benchmarkCreate"));
    EXPECT_FALSE(bench.shows("benchmarkPreparing"));

    // Creating again after the cancel adds another opening. The code below therefore answers
    // `openings.back()`, the latest one, and leaves the cancelled one unanswered.
    benchmarkViewButton(bench.view, "benchmarkCreate").click();
    bench.settle();
    // Kept in a local variable so that the link and the number of stops can still be read after
    // the host has been handed to the model.
    auto host = bench.models.host();
    bench.models.openings.back()->answer.resume(host);
    bench.settle();
    ASSERT_TRUE(model.isHosting());
    EXPECT_TRUE(bench.shows("benchmarkHosting"));
    EXPECT_FALSE(bench.shows("benchmarkCreate"));
    // Hosting alone names no path. The label stays hidden until the host reports a running one
    // below.
    EXPECT_FALSE(bench.shows("benchmarkHostingPath"));
    EXPECT_TRUE(bench.shows("benchmarkExpiry"));
    EXPECT_EQ(benchmarkViewChild<LinkDateText>(bench.view, "benchmarkCountdown").date(),
              std::chrono::system_clock::time_point(std::chrono::seconds(bench.models.setUp.expiresAt())));

    // The host's own event, not a click, makes the path label appear.
    bench.models.openings.back()->event(NetworkBenchmarkHostEvent::running(NetworkBenchmarkPath::udp6));
    bench.settle();
    auto& path = benchmarkViewChild<LinkSymbolLabel>(bench.view, "benchmarkHostingPath");
    EXPECT_TRUE(path.isVisible());
    EXPECT_EQ(path.text(), linkText("benchmark.path.udp6"));
    EXPECT_EQ(path.symbolName(), "arrow.up.arrow.down");

    auto& copy = benchmarkViewButton(bench.view, "benchmarkCopy");
    auto& stop = benchmarkViewButton(bench.view, "benchmarkStop");
    EXPECT_EQ(copy.text(), linkText("benchmark.copy"));
    EXPECT_EQ(linkButtonStyle(copy), LinkButtonStyle::borderedProminent);
    EXPECT_EQ(stop.text(), linkText("benchmark.stop"));
    EXPECT_EQ(linkButtonStyle(stop), LinkButtonStyle::destructive);
    copy.click();
    bench.settle();
    // Compares with the host's own link text, so the click must have copied exactly that. The same
    // button then changes its label to confirm it.
    EXPECT_EQ(bench.models.platform.pasteboard, host->link->text());
    EXPECT_EQ(copy.text(), linkText("benchmark.copied"));
    bench.shoot("NetworkBenchmarkHosting");

    stop.click();
    bench.settle();
    // Exactly one stop shows that the click reached the host and was not repeated while the view
    // returned to its idle state.
    EXPECT_EQ(host->stops, 1);
    EXPECT_FALSE(bench.shows("benchmarkHosting"));
    EXPECT_TRUE(bench.shows("benchmarkCreate"));
}

// Loads a link through the paste button, then checks that the menu lists the paths in enum order
// and that choosing one runs that path alone.
TEST(NetworkBenchmarkViewTests, ALoadedLinkOffersTheRunControlsInPathOrder) {
    NetworkBenchmarkViewBench bench;
    // The spaces and the newline around the link check that pasting accepts surrounding
    // whitespace.
    bench.models.platform.pasteboard = "  " + bench.models.setUp.link({}).text() + "\n";
    benchmarkViewButton(bench.view, "benchmarkPaste").click();
    bench.settle();
    ASSERT_TRUE(bench.models.model->hasLink());
    auto& loaded = benchmarkViewChild<LinkSymbolLabel>(bench.view, "benchmarkLoaded");
    EXPECT_TRUE(loaded.isVisible());
    EXPECT_EQ(loaded.text(), linkText("benchmark.loaded"));
    EXPECT_EQ(loaded.symbolName(), "checkmark.circle");
    EXPECT_TRUE(bench.shows("benchmarkRunControls"));
    EXPECT_TRUE(benchmarkViewChild(bench.view, "benchmarkRunControls").isEnabled());
    EXPECT_EQ(linkButtonStyle(benchmarkViewButton(bench.view, "benchmarkRunAll")), LinkButtonStyle::borderedProminent);
    EXPECT_EQ(benchmarkViewButton(bench.view, "benchmarkRunOne").text(), linkText("benchmark.individual"));
    bench.shoot("NetworkBenchmarkLoaded");

    const auto items = benchmarkViewChild<QMenu>(bench.view, "benchmarkRunOneMenu").actions();
    const auto paths = allCases<NetworkBenchmarkPath>();
    // Stops the test on a different count, as the loop below would otherwise index past the end of
    // `items`.
    ASSERT_EQ(items.size(), static_cast<qsizetype>(paths.size()));
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const auto key = "benchmark.path." + std::string(caseName(paths[index]));
        SCOPED_TRACE(key);
        EXPECT_EQ(items[static_cast<qsizetype>(index)]->text(), linkText(key));
    }
    // The menu follows the order of allCases(), so index 3 is the fourth path, which the check
    // below expects to be mappedTCP.
    items[3]->trigger();
    bench.settle();
    ASSERT_TRUE(bench.models.model->isRunning());
    EXPECT_EQ(bench.models.test().path, NetworkBenchmarkPath::mappedTCP);
    bench.models.answer();
    bench.settle();
    // One test after the answer proves that an individual run ends there. A run of all paths would
    // have opened the next one.
    EXPECT_EQ(bench.models.clients.back().client->tests.size(), 1u);
}

// Starts a run of all paths, answers the first, and cancels during the second. Along the way it
// checks which controls are locked and how the path and stage lines move.
TEST(NetworkBenchmarkViewTests, WhileRunningThePasteAndRunControlsAreDisabledAndTheStageLineFollows) {
    NetworkBenchmarkViewBench bench;
    bench.models.loadLink();
    bench.settle();
    benchmarkViewButton(bench.view, "benchmarkRunAll").click();
    bench.settle();
    ASSERT_TRUE(bench.models.model->isRunning());
    EXPECT_FALSE(benchmarkViewButton(bench.view, "benchmarkPaste").isEnabled());
    EXPECT_TRUE(bench.shows("benchmarkRunControls"));
    // The container itself is disabled, and Qt reports the children of a disabled widget as
    // disabled too, which the next two checks rely on.
    EXPECT_FALSE(benchmarkViewChild(bench.view, "benchmarkRunControls").isEnabled());
    EXPECT_FALSE(benchmarkViewButton(bench.view, "benchmarkRunAll").isEnabled());
    EXPECT_FALSE(benchmarkViewButton(bench.view, "benchmarkRunOne").isEnabled());
    EXPECT_TRUE(bench.shows("benchmarkProgress"));
    EXPECT_EQ(benchmarkViewText(bench.view, "benchmarkCurrentPath"), linkText("benchmark.path.relay"));
    // No stage reported yet: the prefix alone.
    EXPECT_EQ(benchmarkViewText(bench.view, "benchmarkStage"), linkText("benchmark.stage."));

    bench.models.test().stage("credentials");
    bench.settle();
    EXPECT_EQ(benchmarkViewText(bench.view, "benchmarkStage"), linkText("benchmark.stage.credentials"));
    bench.shoot("NetworkBenchmarkRunning");

    // Between paths the last stage of the previous one stays.
    bench.models.test().stage("complete");
    // Answering the relay test moves the run on to udp4. That path has reported no stage yet, so
    // the path line changes while the stage line keeps its old text.
    bench.models.answer();
    bench.settle();
    EXPECT_EQ(benchmarkViewText(bench.view, "benchmarkCurrentPath"), linkText("benchmark.path.udp4"));
    EXPECT_EQ(benchmarkViewText(bench.view, "benchmarkStage"), linkText("benchmark.stage.complete"));

    auto& cancel = benchmarkViewButton(bench.view, "benchmarkCancelRun");
    EXPECT_EQ(cancel.text(), linkText("benchmark.cancel"));
    cancel.click();
    bench.settle();
    EXPECT_FALSE(bench.models.model->isRunning());
    EXPECT_FALSE(bench.shows("benchmarkProgress"));
    EXPECT_TRUE(benchmarkViewButton(bench.view, "benchmarkPaste").isEnabled());
    EXPECT_TRUE(benchmarkViewChild(bench.view, "benchmarkRunControls").isEnabled());
    // The finished relay result survives the cancel, and the interrupted udp4 path adds no row:
    // one row in all.
    EXPECT_EQ(bench.view.resultsCard().rows().size(), 1u);
}

// A text that is no link must raise the error and offer no run controls. Loading a valid link then
// reverses both, and the same label is hidden, not replaced, so the reference stays usable.
TEST(NetworkBenchmarkViewTests, AnErrorShowsInRedUntilTheNextLoad) {
    NetworkBenchmarkViewBench bench;
    bench.models.model->load("not a test link");
    bench.settle();
    auto& error = benchmarkViewChild<QLabel>(bench.view, "benchmarkError");
    EXPECT_TRUE(error.isVisible());
    EXPECT_EQ(error.text(), linkText("benchmark.error.invalidLink"));
    EXPECT_EQ(error.palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_FALSE(bench.shows("benchmarkRunControls"));
    bench.shoot("NetworkBenchmarkError");

    bench.models.loadLink();
    bench.settle();
    EXPECT_FALSE(error.isVisible());
    EXPECT_TRUE(bench.shows("benchmarkRunControls"));
}

/// `count` loaded samples 1, 2, … in a scrambled order.
std::vector<double> benchmarkViewSamples(int count) {
    std::vector<double> samples;
    // Counting down makes a percentile taken without sorting come out wrong: for 20 samples the
    // 19th entry as stored is 2, while the 19th smallest is 19. A count below 1 gives an empty
    // list.
    for (int value = count; value >= 1; --value) samples.push_back(value);
    return samples;
}

NetworkBenchmarkTransfer benchmarkViewTransfer(double seconds, std::vector<double> loaded) {
    // The fixed size makes speeds easy to derive: 8,388,608 bytes are 67,108,864 bits, which is
    // 67.108864 megabits per second over 1 second and 134.217728 over 0.5 seconds.
    return NetworkBenchmarkTransfer(8'388'608, seconds, std::string(64, 'a'), std::move(loaded));
}

// Each case changes a fresh relay result and lists the lines expected in its row. The cases cover
// the switch from maximum to 95th percentile, missing transfers, samples that are not finite or
// are negative, and a failed run.
TEST(NetworkBenchmarkViewTests, AResultShowsOnlyTheLinesItHasValuesFor) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // An empty optional means that the line must be hidden. `routing` is a plain string because
    // that line is expected in every case, with a text for an unknown route.
    struct Expected {
        std::optional<QString> speeds;
        std::optional<QString> idle;
        std::optional<QString> upload;
        std::optional<QString> download;
        QString routing;
        std::optional<QString> error;
    };
    struct Case {
        const char* name;
        // Edits the standard relay result in place, so a case states just what differs from it.
        std::function<void(NetworkBenchmarkResult&)> change;
        Expected expected;
    };
    const auto relayRouting = linkText("benchmark.routing.relay");
    const auto unknownRouting = linkText("benchmark.routing.unknown");
    const Case cases[] = {
        {"both transfers, 19 and 20 loaded samples",
         [](NetworkBenchmarkResult& result) {
             // The two counts sit on either side of the switch: 19 samples show their maximum, 20
             // show the 95th percentile. Both values are 19, since 95% of 20 is the 19th smallest
             // of 1 to 20, so the text key and the sample count tell the lines apart.
             result.upload = benchmarkViewTransfer(1, benchmarkViewSamples(19));
             result.download = benchmarkViewTransfer(0.5, benchmarkViewSamples(20));
             result.routing = NetworkBenchmarkRouting::relay;
         },
         {linkText("benchmark.speeds", {67.108864, 134.217728}),
          linkText("benchmark.idleLatency", {2.0, std::int64_t{2}}),
          linkText("benchmark.loaded.upload.max", {19.0, std::int64_t{19}}),
          linkText("benchmark.loaded.download.p95", {19.0, std::int64_t{20}}), relayRouting, std::nullopt}},
        {"an upload alone",
         [](NetworkBenchmarkResult& result) {
             // NaN is dropped, leaving 4 and 2: a maximum of 4 from 2 samples. The speeds line
             // needs both transfers, so an upload alone leaves it hidden.
             result.upload = benchmarkViewTransfer(1, {4, nan, 2});
         },
         {std::nullopt, linkText("benchmark.idleLatency", {2.0, std::int64_t{2}}),
          linkText("benchmark.loaded.upload.max", {4.0, std::int64_t{2}}), std::nullopt, unknownRouting, std::nullopt}},
        {"transfers without measured loaded samples",
         [](NetworkBenchmarkResult& result) {
             // NaN, negative and infinite samples are all discarded, so this list ends up like the
             // empty one below. Both loaded lines are hidden while the speeds, which don't depend
             // on samples, still show.
             result.upload = benchmarkViewTransfer(1, {nan, -1, infinity});
             result.download = benchmarkViewTransfer(1, {});
         },
         {linkText("benchmark.speeds", {67.108864, 67.108864}),
          linkText("benchmark.idleLatency", {2.0, std::int64_t{2}}), std::nullopt, std::nullopt, unknownRouting,
          std::nullopt}},
        {"idle samples all dropped",
         [](NetworkBenchmarkResult& result) {
             // With no usable sample left there is no latency to state, so the idle line is hidden
             // too.
             result.idleRTTMilliseconds = {nan, -infinity, -2, infinity};
         },
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, unknownRouting, std::nullopt}},
        {"some idle samples dropped",
         [](NetworkBenchmarkResult& result) {
             // The usable samples 3 and 1 give 2.0, halfway between them. The count shown is 5,
             // the full length of the list, unlike the loaded lines, whose count leaves dropped
             // samples out.
             result.idleRTTMilliseconds = {3, nan, -1, infinity, 1};
         },
         {std::nullopt, linkText("benchmark.idleLatency", {2.0, std::int64_t{5}}), std::nullopt, std::nullopt,
          unknownRouting, std::nullopt}},
        {"a failure",
         [](NetworkBenchmarkResult& result) {
             // A failure hides no measured value: the idle line is still expected beside the error
             // and routing lines.
             result.status = std::string(NetworkBenchmarkResult::failed);
             result.error = NetworkBenchmarkError::pathChanged;
             result.routing = NetworkBenchmarkRouting::vpnRouteObserved;
         },
         {std::nullopt, linkText("benchmark.idleLatency", {2.0, std::int64_t{2}}), std::nullopt, std::nullopt,
          linkText("benchmark.routing.vpnRouteObserved"), linkText("benchmark.error.pathChanged")}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new bench for each case keeps rows from piling up, so the single row found below
        // belongs to this case.
        NetworkBenchmarkViewBench bench;
        auto result = testing::benchmarkResult(NetworkBenchmarkPath::relay);
        test.change(result);
        // Passes a copy, because `result.status` is read again further down.
        bench.collect(result);
        ASSERT_EQ(bench.view.resultsCard().rows().size(), 1u);
        const auto& row = *bench.view.resultsCard().rows().front();
        const auto& expected = test.expected;
        // Pointers to the optionals let one loop check the lines that may be absent, without
        // copying the strings. Routing is checked separately as it has no absent state.
        const std::pair<const char*, const std::optional<QString>*> lines[] = {
            {"benchmarkResultSpeeds", &expected.speeds},
            {"benchmarkResultIdle", &expected.idle},
            {"benchmarkResultLoadedUpload", &expected.upload},
            {"benchmarkResultLoadedDownload", &expected.download},
            {"benchmarkResultError", &expected.error}};
        for (const auto& [name, text] : lines) {
            SCOPED_TRACE(name);
            // Looked up even when no text is expected, since a row keeps its unused lines as
            // hidden labels.
            auto& line = benchmarkViewChild<QLabel>(row, name);
            EXPECT_EQ(line.isVisible(), text->has_value());
            if (*text) {
                EXPECT_EQ(line.text(), **text);
            }
        }
        EXPECT_EQ(benchmarkViewText(row, "benchmarkResultRouting"), expected.routing);
        EXPECT_EQ(benchmarkViewText(row, "benchmarkResultPath"), linkText("benchmark.path.relay"));

        const bool passed = result.status == NetworkBenchmarkResult::passed;
        auto& passedLabel = benchmarkViewChild<LinkSymbolLabel>(row, "benchmarkResultPassed");
        auto& statusLabel = benchmarkViewChild<LinkSymbolLabel>(row, "benchmarkResultStatus");
        // The row holds a label for the passed state and another for every other status. Exactly
        // one is visible, and `shown` below picks the one whose text must match.
        EXPECT_EQ(passedLabel.isVisible(), passed);
        EXPECT_EQ(statusLabel.isVisible(), !passed);
        auto& shown = passed ? passedLabel : statusLabel;
        EXPECT_EQ(shown.text(), linkText("benchmark.status." + result.status));
        EXPECT_EQ(passedLabel.symbolName(), "checkmark.circle");
        EXPECT_EQ(statusLabel.symbolName(), "exclamationmark.circle");
        EXPECT_EQ(statusLabel.textLabel().palette().color(QPalette::WindowText), secondaryForegroundStyle());
        // Comparing addresses finds the first case, which works because the loop takes its
        // elements by reference.
        if (&test == &cases[0]) bench.shoot("NetworkBenchmarkResultAllLines");
        if (!passed) bench.shoot("NetworkBenchmarkResultFailed");
    }
}

// Checks the card before any result, after one and after two. Both results are for the relay path,
// so a second run of a path must add a row and not replace the first.
TEST(NetworkBenchmarkViewTests, TheResultsCardAppearsWithTheFirstResultAndKeepsOneRowPerResult) {
    NetworkBenchmarkViewBench bench;
    bench.models.loadLink();
    bench.settle();
    EXPECT_FALSE(bench.view.resultsCard().isVisible());
    EXPECT_TRUE(bench.view.resultsCard().rows().empty());

    bench.collect(testing::benchmarkResult(NetworkBenchmarkPath::relay));
    EXPECT_TRUE(bench.view.resultsCard().isVisible());
    EXPECT_EQ(benchmarkViewText(bench.view, "benchmarkUnits"), linkText("benchmark.units"));
    EXPECT_TRUE(bench.shows("benchmarkExport"));
    EXPECT_FALSE(bench.shows("benchmarkExportFailed"));

    auto second = testing::benchmarkResult(NetworkBenchmarkPath::relay, 1);
    second.status = std::string(NetworkBenchmarkResult::skipped);
    bench.collect(second);
    const auto& rows = bench.view.resultsCard().rows();
    ASSERT_EQ(rows.size(), 2u);
    // Oldest first: the newer result is the second row.
    EXPECT_TRUE(benchmarkViewChild(*rows[0], "benchmarkResultPassed").isVisible());
    // Both rows contain widgets with the same names, so the search starts at the row. Starting at
    // the view would find two and throw.
    EXPECT_EQ(benchmarkViewChild<LinkSymbolLabel>(*rows[1], "benchmarkResultStatus").text(),
              linkText("benchmark.status.skipped"));
    EXPECT_LT(rows[0]->geometry().bottom(), rows[1]->geometry().top());
}

// Makes one export fail and then starts another whose save panel is cancelled. The failure line
// must disappear although the second export writes nothing.
TEST(NetworkBenchmarkViewTests, AFailedExportShowsItsLineUnderTheButtonUntilTheNextExport) {
    NetworkBenchmarkViewBench bench;
    bench.collect(testing::benchmarkResult(NetworkBenchmarkPath::relay));
    auto& exportButton = benchmarkViewButton(bench.view, "benchmarkExport");
    EXPECT_EQ(exportButton.text(), linkText("benchmark.export"));

    // Scripts the save panel to choose a file in a folder that isn't there, so writing the report
    // fails after a path was picked.
    bench.models.platform.saveAnswers.push_back("/nonexistent-benchmark-folder/inside/report.json");
    exportButton.click();
    bench.settle();
    ASSERT_EQ(bench.models.platform.saveRequests.size(), 1u);
    ASSERT_TRUE(bench.models.model->exportFailed());
    auto& failure = benchmarkViewChild<QLabel>(bench.view, "benchmarkExportFailed");
    EXPECT_TRUE(failure.isVisible());
    EXPECT_EQ(failure.text(), linkText("benchmark.exportFailed"));
    EXPECT_EQ(failure.palette().color(QPalette::WindowText), QColor(Qt::red));
    // Maps both points into the view's coordinates, so the comparison holds whatever parents the
    // widgets have. A button of height 30 with its top at 0 maps to 30, so the line must start at
    // 31 or lower.
    EXPECT_LT(exportButton.mapTo(&bench.view, QPoint(0, exportButton.height())).y(),
              failure.mapTo(&bench.view, QPoint(0, 0)).y());
    bench.shoot("NetworkBenchmarkExportFailed");

    // A cancelled panel: the next export clears the failure as it starts.
    exportButton.click();
    bench.settle();
    // The second request shows that the click really started an export, so the hidden line is not
    // just the result of an ignored click.
    EXPECT_EQ(bench.models.platform.saveRequests.size(), 2u);
    EXPECT_FALSE(failure.isVisible());
}

}  // namespace
}  // namespace vantely
