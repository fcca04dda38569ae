/*
 * Plays preview scenarios through playPreviewScenario and checks what each play leaves behind. A
 * table of rows states how every scenario should end; one parameterized test plays each row,
 * compares log.jsonl and the PNGs with the snapshots the play returned, then reads the expected
 * end from the log's last line. A separate test keeps the table complete for standard mode. The
 * picture tests look at pixels instead: the fitted desktop, the cursor arrow and the late desktop.
 * They pass folder names of their own, because a play empties its folder first and the table plays
 * the same scenarios.
 */
#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"
#include "tests/VantelyUI/Qt/PreviewGallery/PreviewGallery.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Scenario = RemoteDesktopPreviewScenario;
using Phase = RemoteConnectionPhase;
using Presentation = RemotePresentationState;
using Control = RemoteControlAvailability;
using FailureKind = RemoteConnectionFailureKind;
using Recovery = RemoteRecoverySuggestion;
using DisplayError = RemoteDisplayActionError;

constexpr auto galleryHighPerformance = RemoteDesktopMode::highPerformance;
// The display id of a snapshot that shows all displays together. The displayTransition row ends on
// it while monitor 20 is already selected.
constexpr std::uint32_t galleryWholeDesktop = PreviewRemoteDesktopExperience::allDisplaysID;

/// Where a row's play ends.
struct GalleryFailure {
    FailureKind kind;
    Recovery recovery;
    std::optional<std::string> issue;
};

// What the end of one play must look like. The defaults describe a play that never got as far as a
// display: nothing presented, no display, no selection, no resize. A row therefore names just the
// fields in which it differs, and a default changed here changes what the failed rows expect.
struct GalleryRow {
    testing::PreviewGalleryCase row;
    Phase phase;
    Presentation presentation = Presentation::unavailable;
    Control control = Control::notImplemented;
    std::optional<GalleryFailure> failure{};
    /// The display shown at the end, and the size of its desktop.
    std::optional<std::uint32_t> displayID{};
    RemotePixelSize desktopSize{1280, 720};
    std::optional<RemoteStartupWait> startupWait{};
    /// The monitor selected at the end, none for the whole desktop.
    std::optional<std::uint32_t> selectedMonitor{};
    /// Whether the resize was played, and how it was refused.
    bool resized = false;
    // None covers both an accepted resize and one never played; `resized` tells the two apart.
    std::optional<DisplayError> resizeRefusal{};
};

// A row that ends connected with a picture on display 0. The resize is expected to be played and
// refused as unsupported, even in high performance, so a scenario whose resize succeeds needs a
// row written out in full, as desktop in high performance has.
GalleryRow galleryDisplaying(Scenario scenario, Control control = Control::available,
                             RemoteDesktopMode mode = RemoteDesktopMode::standard) {
    return {.row = {scenario, mode},
            .phase = Phase::connected,
            .presentation = Presentation::displaying,
            .control = control,
            .displayID = 0,
            .resized = true,
            .resizeRefusal = DisplayError::unsupported};
}

// A row that ends failed. Display, startup wait and selection stay empty and no resize is
// expected; a row with a resize before its failure sets those fields afterwards.
GalleryRow galleryFailed(Scenario scenario, FailureKind kind, Recovery recovery,
                         RemoteDesktopMode mode = RemoteDesktopMode::standard,
                         std::optional<std::string> issue = std::nullopt) {
    return {.row = {scenario, mode}, .phase = Phase::failed, .failure = GalleryFailure{kind, recovery, issue}};
}

// A row that is connected and has a display but no first frame yet. The resize is still played and
// refused, though no picture has arrived. Without `wait` the log must hold a null startupWait.
GalleryRow galleryWaiting(Scenario scenario, std::optional<RemoteStartupWait> wait) {
    return {.row = {scenario},
            .phase = Phase::connected,
            .presentation = Presentation::waitingForFirstFrame,
            .displayID = 0,
            .startupWait = wait,
            .resized = true,
            .resizeRefusal = DisplayError::unsupported};
}

/// Every scenario in standard mode, then high performance where it differs.
std::vector<GalleryRow> galleryRows() {
    // Scenario and mode together must be unique: they form the test name, which GoogleTest
    // requires to be unique, and the name of the folder the play empties.
    std::vector<GalleryRow> rows{
        galleryDisplaying(Scenario::desktop),
        galleryDisplaying(Scenario::sleepingHost, Control::notReady),
        galleryDisplaying(Scenario::pausedHost, Control::notReady),
        galleryDisplaying(Scenario::unavailableControl, Control::notReady),
        galleryDisplaying(Scenario::delayedDesktop),
        galleryFailed(Scenario::authenticationRejected, FailureKind::authenticationRejected,
                      Recovery::changeCredentials),
        galleryDisplaying(Scenario::sessionSelection),
        galleryDisplaying(Scenario::sessionSelectionAlternatives),
        galleryDisplaying(Scenario::occupiedDesktop),
        GalleryRow{.row = {Scenario::preparingVirtualDisplays},
                   .phase = Phase::configuring,
                   .startupWait = RemoteStartupWait::preparingVirtualDisplays},
        galleryWaiting(Scenario::waitingForFirstFrame, std::nullopt),
        galleryWaiting(Scenario::displaysAsleep, RemoteStartupWait::displaysAsleep),
        galleryFailed(Scenario::displaysAsleepFailure, FailureKind::displaysAsleep, Recovery::retry),
        galleryFailed(Scenario::networkFailure, FailureKind::networkUnavailable, Recovery::retry),
        galleryFailed(Scenario::protocolFailure, FailureKind::protocolViolation, Recovery::none),
        galleryFailed(Scenario::mediaFailure, FailureKind::mediaFailure, Recovery::retry),
        galleryDisplaying(Scenario::viewOnly, Control::viewOnly),
        galleryDisplaying(Scenario::cursorChanges),
        galleryDisplaying(Scenario::hiddenCursor),
        galleryDisplaying(Scenario::compositedCursor),
        galleryDisplaying(Scenario::unavailableMapping),
        galleryDisplaying(Scenario::unsupportedFeatures, Control::notImplemented),
        galleryDisplaying(Scenario::verticalScrollingOnly),
        // Its media-health script plays only in high performance.
        galleryDisplaying(Scenario::mediaHealthChanges),
        // Monitor 20 selected; the two fixed monitors cannot be resized.
        GalleryRow{.row = {Scenario::multipleDisplays},
                   .phase = Phase::connected,
                   .presentation = Presentation::displaying,
                   .control = Control::available,
                   .displayID = 20,
                   .desktopSize = {2304, 1024},
                   .selectedMonitor = 20,
                   .resized = true,
                   .resizeRefusal = DisplayError::unsupported},
        // The selection never gets its first frame, so the resize finds it busy.
        GalleryRow{.row = {Scenario::displayTransition},
                   .phase = Phase::connected,
                   .presentation = Presentation::waitingForFirstFrame,
                   .control = Control::notReady,
                   .displayID = galleryWholeDesktop,
                   .desktopSize = {2304, 1024},
                   .selectedMonitor = 20,
                   .resized = true,
                   .resizeRefusal = DisplayError::busy},
        galleryFailed(Scenario::competingSession, FailureKind::hostBusy, Recovery::tryStandardMode,
                      RemoteDesktopMode::standard, "highPerformanceUnavailable"),

        // One virtual display with dynamic resolution: selected, then resized.
        GalleryRow{.row = {Scenario::desktop, galleryHighPerformance},
                   .phase = Phase::connected,
                   .presentation = Presentation::displaying,
                   .control = Control::available,
                   .displayID = 10,
                   .desktopSize = {testing::previewGalleryResizeWidth, testing::previewGalleryResizeHeight},
                   .selectedMonitor = 10,
                   .resized = true},
        galleryDisplaying(Scenario::sessionSelection, Control::available, galleryHighPerformance),
        galleryFailed(Scenario::mediaFailure, FailureKind::mediaFailure, Recovery::tryStandardMode,
                      galleryHighPerformance),
        // Resized (and refused) while still displaying, before its script ends it.
        [] {
            auto row = galleryFailed(Scenario::mediaHealthChanges, FailureKind::mediaFailure, Recovery::retry,
                                     galleryHighPerformance);
            row.resized = true;
            row.resizeRefusal = DisplayError::unsupported;
            return row;
        }(),
        galleryFailed(Scenario::competingSession, FailureKind::hostBusy, Recovery::tryStandardMode,
                      galleryHighPerformance, "highPerformanceUnavailable"),
    };
    return rows;
}

/// Rows print as their folder's name, in test listings too.
void PrintTo(const GalleryRow& row, std::ostream* out) { *out << testing::previewGalleryName(row.row); }

// Reads one JSON value per line. A file that cannot be opened gives an empty list, which the
// caller's size check then catches; a malformed or blank line makes parse throw and so fails the
// test.
std::vector<Json> galleryReadLog(const std::filesystem::path& folder) {
    std::vector<Json> lines;
    std::ifstream log(folder / "log.jsonl");
    std::string text;
    while (std::getline(log, text)) lines.push_back(Json::parse(text));
    return lines;
}

std::size_t galleryPictureCount(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".png") ++count;
    return count;
}

class PreviewGallery : public ::testing::TestWithParam<GalleryRow> {};

// Works in three stages: the log and pictures against the snapshots of the play, the model against
// the last snapshot, and the log's last line against the row. Since the first stage ties the log
// to the snapshots, the last one can judge the end from the log alone.
TEST_P(PreviewGallery, WritesALogLineAndAPictureForEverySnapshotAndEndsAsTheScenarioPromises) {
    const GalleryRow& expected = GetParam();
    const auto play = testing::playPreviewScenario(expected.row);
    // front() is reached only when the check fails, so it never meets an empty list; it reports
    // the first problem.
    EXPECT_TRUE(play.problems.empty()) << play.problems.front();
    ASSERT_FALSE(play.published.empty());

    // The log: one line per published snapshot, in order, each with its picture.
    const auto lines = galleryReadLog(play.folder);
    // Fatal, because the loop uses the log's index to read the snapshots and steps.
    ASSERT_EQ(lines.size(), play.published.size());
    EXPECT_EQ(galleryPictureCount(play.folder), lines.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        SCOPED_TRACE("log line " + std::to_string(index));
        const auto& line = lines[index];
        const auto& snapshot = play.published[index];
        EXPECT_EQ(line.at("scenario"), caseName(expected.row.scenario));
        EXPECT_EQ(line.at("mode"), caseName(expected.row.mode));
        EXPECT_EQ(line.at("index"), index);
        EXPECT_EQ(line.at("step"), play.steps[index]);
        EXPECT_EQ(line.at("phase"), caseName(snapshot.phase));
        EXPECT_EQ(line.at("presentation"), caseName(snapshot.presentation));
        EXPECT_EQ(line.at("control"), caseName(snapshot.control));
        EXPECT_EQ(line.at("failure").is_null(), !snapshot.failure);
        ASSERT_EQ(line.at("display").is_null(), !snapshot.display);
        if (snapshot.display) {
            EXPECT_EQ(line.at("display").at("id"), snapshot.display->id());
            EXPECT_EQ(line.at("display").at("generation"), snapshot.display->generation());
        }
        const auto picture = play.folder / line.at("png").get<std::string>();
        ASSERT_TRUE(std::filesystem::exists(picture)) << picture;
        // The header tells the size; decoding every picture would only cost time.
        EXPECT_EQ(QImageReader(QString::fromStdString(picture.string())).size(), testing::previewGalleryWindowSize);
    }
    EXPECT_EQ(lines.front().at("phase"), "connecting");
    EXPECT_EQ(lines.front().at("step"), "connect");

    // The last picture on disk is the window as it was left.
    const QImage written(QString::fromStdString((play.folder / lines.back().at("png").get<std::string>()).string()));
    // Both sides are brought to one format first, so that a pixel format changed by writing and
    // reading the PNG does not count as a difference.
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32),
              play.pictures.back().convertToFormat(QImage::Format_RGB32));

    // The model saw what the experience published last.
    EXPECT_TRUE(play.modelCaughtUp);
    ASSERT_TRUE(play.finalSnapshot && play.modelSnapshot);
    // Together with the next check this makes the model's snapshot, the experience's and the last
    // published one equal, so the expectations on the last log line hold for the model too.
    EXPECT_EQ(*play.modelSnapshot, *play.finalSnapshot);
    EXPECT_EQ(play.published.back(), *play.finalSnapshot);
    EXPECT_EQ(play.answerError, std::nullopt);

    // The end the scenario promises, as the log tells it.
    const auto& last = lines.back();
    EXPECT_EQ(last.at("phase"), caseName(expected.phase));
    EXPECT_EQ(last.at("presentation"), caseName(expected.presentation));
    EXPECT_EQ(last.at("control"), caseName(expected.control));
    if (expected.failure) {
        ASSERT_FALSE(last.at("failure").is_null());
        EXPECT_EQ(last.at("failure").at("kind"), caseName(expected.failure->kind));
        EXPECT_EQ(last.at("failure").at("recovery"), caseName(expected.failure->recovery));
        // A default Json is null, so a row without an issue demands that none was logged.
        EXPECT_EQ(last.at("failure").at("issue"),
                  expected.failure->issue ? Json(*expected.failure->issue) : Json());
    } else {
        EXPECT_TRUE(last.at("failure").is_null()) << last.at("failure");
    }
    if (expected.displayID) {
        ASSERT_FALSE(last.at("display").is_null());
        EXPECT_EQ(last.at("display").at("id"), *expected.displayID);
        EXPECT_EQ(last.at("display").at("desktopSize").at("width"), expected.desktopSize.width);
        EXPECT_EQ(last.at("display").at("desktopSize").at("height"), expected.desktopSize.height);
    } else {
        EXPECT_TRUE(last.at("display").is_null()) << last.at("display");
    }
    EXPECT_EQ(last.at("startupWait"),
              expected.startupWait ? Json(caseName(*expected.startupWait)) : Json());
    EXPECT_EQ(last.at("selection"), expected.selectedMonitor ? Json(*expected.selectedMonitor) : Json("all"));
    EXPECT_EQ(play.playedSelection, expected.selectedMonitor.has_value());
    if (play.playedSelection) {
        EXPECT_EQ(play.selectionError, std::nullopt);
    }
    EXPECT_EQ(play.playedResize, expected.resized);
    // For desktop in high performance both sides are none, and the accepted resize shows in the
    // 1920 × 1080 desktop size checked above.
    EXPECT_EQ(play.resizeError, expected.resizeRefusal);
}

// Builds names such as desktop_highPerformance. The folder name cannot be reused, because its
// hyphen is not allowed in a GoogleTest parameter name.
std::string galleryRowName(const ::testing::TestParamInfo<GalleryRow>& info) {
    std::string name(caseName(info.param.row.scenario));
    if (info.param.row.mode != RemoteDesktopMode::standard) name += "_" + std::string(caseName(info.param.row.mode));
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PreviewGallery, ::testing::ValuesIn(galleryRows()), galleryRowName);

// The table is written by hand, so this catches a scenario added to the enumeration without a row.
// The enumerator's value is the index into `seen`, which counts on values running from zero
// without gaps.
TEST(PreviewGalleryTable, HasEveryScenarioInStandardMode) {
    std::vector<bool> seen(caseCount<Scenario>(), false);
    for (const auto& row : galleryRows())
        if (row.row.mode == RemoteDesktopMode::standard) seen[static_cast<std::size_t>(row.row.scenario)] = true;
    for (const auto scenario : allCases<Scenario>())
        EXPECT_TRUE(seen[static_cast<std::size_t>(scenario)]) << caseName(scenario);
}

// The pictures.

/// Within `tolerance` of `expected` in each channel.
bool galleryNear(QRgb pixel, QColor expected, int tolerance) {
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// The threshold lies well above the gradient, whose brightest channel is 0.4 × 255 = 102, and
// still takes in softened edges of white text.
bool galleryIsWhite(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200; }

// bottom() and right() name the last row and column inside the rectangle, hence the <= in both
// loops. The area has to lie within the picture.
int galleryWhitePixels(const QImage& picture, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (galleryIsWhite(picture.pixel(x, y))) ++count;
    return count;
}

/// The gradient's two ends: the start colour at the bottom, the end at the top.
const QColor galleryGradientBottom = QColor::fromRgbF(0.04f, 0.13f, 0.25f);
// As bytes roughly (31, 79, 102), against (10, 33, 64) at the bottom, so every channel grows
// towards the top.
const QColor galleryGradientTop = QColor::fromRgbF(0.12f, 0.31f, 0.4f);
/// The label's strip across the middle of the fitted desktop.
constexpr int galleryLabelStripHeight = 30;

TEST(PreviewGalleryPictures, TheDesktopShowsTheFittedGradientAndTheLabel) {
    const auto play = testing::playPreviewScenario({Scenario::desktop}, "desktop-picture");
    EXPECT_TRUE(play.problems.empty()) << play.problems.front();
    ASSERT_FALSE(play.pictures.empty());
    const QImage picture = play.pictures.back().convertToFormat(QImage::Format_RGB32);
    // The scale is min(800 / 1280, 600 / 720) = 0.625, so the height is 720 × 0.625 = 450 and the
    // bars are (600 - 450) / 2 = 75 rows each.
    const QRect fitted = play.fittedDesktop;
    // 1280 × 720 fitted to 800 × 600: full width, bars above and below.
    EXPECT_EQ(fitted, QRect(0, 75, 800, 450));

    // Black outside the fitted rectangle, the gradient inside it.
    EXPECT_EQ(picture.pixel(400, fitted.top() - 10), qRgb(0, 0, 0));
    EXPECT_EQ(picture.pixel(400, fitted.bottom() + 10), qRgb(0, 0, 0));
    // Two rows in from the edge keeps clear of pixels blended with the bar and moves the gradient
    // by less than one step per channel; the tolerance covers rounding.
    EXPECT_TRUE(galleryNear(picture.pixel(40, fitted.top() + 2), galleryGradientTop, 4))
        << QColor(picture.pixel(40, fitted.top() + 2)).name().toStdString();
    EXPECT_TRUE(galleryNear(picture.pixel(40, fitted.bottom() - 2), galleryGradientBottom, 4))
        << QColor(picture.pixel(40, fitted.bottom() - 2)).name().toStdString();
    EXPECT_GT(qBlue(picture.pixel(40, fitted.top() + 100)), qBlue(picture.pixel(40, fitted.bottom() - 100)));

    // The label's white text in its strip, and no white above it.
    const int stripTop = fitted.top() + (fitted.height() - galleryLabelStripHeight) / 2;
    // Rows 285 to 314: 75 + (450 - 30) / 2 = 285, then 30 rows.
    const QRect strip(fitted.left(), stripTop, fitted.width(), galleryLabelStripHeight);
    EXPECT_GT(galleryWhitePixels(picture, strip), 100);
    EXPECT_EQ(galleryWhitePixels(picture, QRect(fitted.left(), fitted.top(), fitted.width(), stripTop - fitted.top())),
              0);
}

// Finds the cursor by comparison: the picture with the arrow is set against the one with the
// hidden cursor. Counting white alone would not do, since the label's strip covers rows 285 to 314
// and the tip lies at row 300.
TEST(PreviewGalleryPictures, TheCursorStepsEndWithThePreviewArrowAtTheCentre) {
    const auto play = testing::playPreviewScenario({Scenario::cursorChanges}, "cursorChanges-picture");
    EXPECT_TRUE(play.problems.empty()) << play.problems.front();
    std::vector<std::size_t> cursorSteps;
    for (std::size_t index = 0; index < play.steps.size(); ++index)
        if (play.steps[index] == "cursor") cursorSteps.push_back(index);
    ASSERT_EQ(cursorSteps.size(), 4u) << "I-beam, diamond, hidden, arrow";
    const QImage hidden = play.pictures[cursorSteps[2]].convertToFormat(QImage::Format_RGB32);
    const QImage arrow = play.pictures.back().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(play.finalSnapshot);
    ASSERT_EQ(play.finalSnapshot->presentation, Presentation::displaying);

    // What the arrow adds to the picture starts at its tip, the remote (640, 360).
    const QPoint tip = play.previewCursorPoint;
    // 640 × 0.625 = 400 across, and 75 + 360 × 0.625 = 300 down, the bar included.
    EXPECT_EQ(tip, QPoint(400, 300));
    // Starts null; uniting a null rectangle with a pixel gives that pixel, so this grows into the
    // bounding box of all differing pixels.
    QRect changed;
    for (int y = 0; y < arrow.height(); ++y)
        for (int x = 0; x < arrow.width(); ++x)
            if (arrow.pixel(x, y) != hidden.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    ASSERT_FALSE(changed.isEmpty()) << "no cursor drawn";
    EXPECT_LE(std::abs(changed.left() - tip.x()), 2) << changed.left();
    EXPECT_LE(std::abs(changed.top() - tip.y()), 2) << changed.top();
    EXPECT_LE(changed.width(), 40);
    EXPECT_LE(changed.height(), 40);
    // White inside the arrow, below and right of its tip.
    EXPECT_GT(galleryWhitePixels(arrow, QRect(tip + QPoint(1, 4), QSize(4, 8))) -
                  galleryWhitePixels(hidden, QRect(tip + QPoint(1, 4), QSize(4, 8))),
              0);
}

// The snapshot reports displaying before the desktop can be seen, so the state and the pixels are
// checked separately: black in the picture of the first displaying snapshot, the gradient in the
// last one.
TEST(PreviewGalleryPictures, TheDelayedDesktopStaysDarkUntilItsWaitsRunOut) {
    const auto play = testing::playPreviewScenario({Scenario::delayedDesktop}, "delayedDesktop-picture");
    EXPECT_TRUE(play.problems.empty()) << play.problems.front();
    // Exact equality: the play may move its virtual clock by the two scripted delays and no more.
    EXPECT_EQ(play.virtualTime,
              PreviewRemoteDesktopExperience::slowAuthenticationDelay + PreviewRemoteDesktopExperience::lateDesktopDelay);
    EXPECT_TRUE(play.desktopVisible);
    // Row 85 lies inside the fitted desktop; a point in the upper bar would be black in both
    // pictures and prove nothing.
    const QPoint inside(40, play.fittedDesktop.top() + 10);
    std::optional<std::size_t> displaying;
    for (std::size_t index = 0; index < play.published.size() && !displaying; ++index)
        if (play.published[index].presentation == Presentation::displaying) displaying = index;
    ASSERT_TRUE(displaying);
    EXPECT_EQ(play.pictures[*displaying].pixel(inside), qRgb(0, 0, 0)) << "dark when first displaying";
    // Ten rows down, the gradient has moved by about one step per channel, which the tolerance of
    // 6 takes in.
    EXPECT_TRUE(galleryNear(play.pictures.back().pixel(inside), galleryGradientTop, 6)) << "shown at the end";
}

}  // namespace
}  // namespace vantely
