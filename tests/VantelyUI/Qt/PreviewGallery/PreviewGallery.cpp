/*
 * Plays one preview scenario from start to end in a real window and records every snapshot
 * published on the way as a picture, a JSON log line and an entry in the returned play. A stage
 * object owns the window, the experience, the model and a virtual clock; it drives the experience
 * through the model where it can and calls the scripted steps directly. Publishes come back
 * through the observer into `record`, which tags them with the step under way, so the step's name
 * has to be set before the action that publishes. Waits cost no real time, since the clock is
 * moved to the next deadline whenever an operation sleeps. Trouble is collected in the play's list
 * of problems, and the play goes on.
 */
#include "tests/VantelyUI/Qt/PreviewGallery/PreviewGallery.hpp"

#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyClient/RemoteEndpoint.hpp"
#include "VantelyClient/RemoteVirtualDisplays.hpp"
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"
#include "VantelyUI/Qt/QtMainActor.hpp"
#include "VantelyUI/Qt/RemoteDesktopView.hpp"
#include "VantelyUI/RemoteDesktopModel.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely::testing {

namespace {

// Fields stay in the order written, for whoever reads the log by eye.
using Json = nlohmann::ordered_json;

/// Played after the session is up: the cursor script is four steps long
/// (back to where it started) and the media-health script six (to its end).
constexpr int previewGalleryCursorSteps = 4;
constexpr int previewGalleryMediaHealthSteps = 6;
/// The remote point the preview puts its cursor at.
constexpr double previewGalleryCursorX = 640;
// Both coordinates are in remote desktop pixels; `measureDesktop` turns them into a point of the
// window.
constexpr double previewGalleryCursorY = 360;

std::string previewGalleryIssueName(const RemoteSessionIssue& issue) {
    // In the order of RemoteSessionIssue's cases.
    static constexpr std::array<std::string_view, std::variant_size_v<RemoteSessionIssue::Value>> names{
        "virtualDisplayLimitExceeded", "invitationExpired",          "temporaryAttemptEnded",
        "noPermittedSession",          "highPerformanceUnavailable", "hostSessionChanged"};
    // The variant's index picks the name, so both orders must stay in step. A case added to the
    // variant without a name here would still compile and be logged as an empty string.
    return std::string(names[issue.value.index()]);
}

// No failure becomes JSON null, and a failure without a session issue keeps its `issue` key with
// null, so the log lines have the same shape.
Json previewGalleryFailureJSON(const std::optional<RemoteConnectionFailure>& failure) {
    if (!failure) return nullptr;
    return {{"kind", caseName(failure->kind())},
            {"recovery", caseName(failure->recovery())},
            {"issue", failure->sessionIssue() ? Json(previewGalleryIssueName(*failure->sessionIssue())) : Json()}};
}

Json previewGallerySizeJSON(const RemotePixelSize& size) { return {{"width", size.width}, {"height", size.height}}; }

Json previewGalleryDisplayJSON(const std::optional<RemoteDisplayDescriptor>& display) {
    if (!display) return nullptr;
    const auto& region = display->visibleRegion();
    return {{"id", display->id()},
            {"generation", display->generation()},
            {"desktopSize", previewGallerySizeJSON(display->desktopSize())},
            {"region",
             {{"x", region.x}, {"y", region.y}, {"width", region.size.width}, {"height", region.size.height}}}};
}

// Gives the monitor's id when one is selected; any other selection is logged as the string "all".
Json previewGallerySelectionJSON(const RemoteDisplaySelection& selection) {
    if (const auto* monitor = std::get_if<RemoteDisplaySelection::Monitor>(&selection.value)) return monitor->id;
    return "all";
}

// Virtual displays are asked for only by the plain desktop scenario in high-performance mode; the
// other combinations send none.
RemoteConnectionRequest previewGalleryRequest(const PreviewGalleryCase& row) {
    std::optional<RemoteVirtualDisplays> virtualDisplays;
    if (row.mode == RemoteDesktopMode::highPerformance && row.scenario == RemoteDesktopPreviewScenario::desktop)
        virtualDisplays = RemoteVirtualDisplays(RemoteVirtualDisplays::Count::one, {1280, 720}, true,
                                                RemoteDisplayScale::standard);
    return {RemoteEndpoint::create("preview.example", 5900),
            row.mode,
            RemoteSessionPreference::modeDefault,
            "user",
            std::move(virtualDisplays),
            true};
}

// Selecting and resizing need this context. It is empty unless the session is connected and shows
// a display, which is how a scenario that stops earlier skips those steps.
std::optional<RemoteInputContext> previewGalleryContext(const RemoteDesktopSnapshot& snapshot) {
    if (snapshot.phase != RemoteConnectionPhase::connected || !snapshot.connectionID || !snapshot.display)
        return std::nullopt;
    return RemoteInputContext{*snapshot.connectionID, snapshot.display->id(), snapshot.display->generation()};
}

/// One play: the window, the experience and the model observing it, and
/// the record every publish adds to.
class PreviewGalleryStage {
public:
    // Keeps a reference to `play`, which must therefore outlive the stage, but copies the row and
    // the folder name.
    PreviewGalleryStage(const PreviewGalleryCase& row, std::string_view folderName, PreviewGalleryPlay& play)
        : row_(row),
          play_(play),
          module_("VantelyUI/preview/" + std::string(folderName)),
          experience_(PreviewRemoteDesktopExperience::create(row.scenario, std::nullopt, clock_.clock())),
          model_(experience_),
          view_(std::make_unique<RemoteDesktopView>(model_.surface())) {
        play_.folder = std::filesystem::path(VANTELY_SCREENSHOT_DIR) / module_;
        // Pictures of an earlier run must not pass for this one's.
        std::filesystem::remove_all(play_.folder);
        // The log's file stream does not create directories, so the folder must exist before the
        // first publish.
        std::filesystem::create_directories(play_.folder);
        // Set last, because `record` grabs the view and writes into the folder, and both have to
        // be there.
        experience_->setPublishObserver([this](const RemoteDesktopSnapshot& snapshot) { record(snapshot); });
    }

    ~PreviewGalleryStage() {
        // The observer captures this stage, so it is removed before the view and the other members
        // it uses go away.
        experience_->setPublishObserver({});
        // The observing coroutine works on `model_`. Cancelling only asks it to stop; the loop is
        // then run so that it can finish while the model still exists.
        if (observing_) {
            observing_->cancel();
            (void)processEventsUntil([&] { return observing_->isFinished(); });
        }
        // The view gives the surface's host back before the experience goes.
        view_.reset();
    }

    PreviewGalleryStage(const PreviewGalleryStage&) = delete;
    PreviewGalleryStage& operator=(const PreviewGalleryStage&) = delete;

    // The order counts: the window is up before anything is published, the model observes before
    // it connects, and the results are read only after the last step. An error of the answers is
    // read at once, before later actions.
    void play() {
        open();
        // Left running for the whole play, since it is what carries snapshots from the experience
        // to the model; the destructor ends it.
        observing_ = runtime::spawn(runtime::MainActor::executor(), [this]() -> runtime::asio::awaitable<void> {
            auto following = model_.observe();
            co_await std::move(following);
        });

        step_ = "connect";
        model_.connect(previewGalleryRequest(row_));
        answerChallenges();
        play_.answerError = model_.actionError();
        showLateDesktop();
        playScriptedSteps();

        // The model learns of a snapshot through its observing task, which needs turns of the
        // event loop, so it may lag behind the experience. If the two never meet, the play records
        // false and still keeps both snapshots for comparison.
        play_.modelCaughtUp =
            processEventsUntil([&] { return model_.snapshot() == experience_->snapshot(); });
        play_.finalSnapshot = experience_->snapshot();
        play_.modelSnapshot = model_.snapshot();
        // Visibility can only be asked for a connection; without one the field keeps its default.
        if (const auto& connection = play_.finalSnapshot->connectionID)
            play_.desktopVisible = experience_->isDesktopVisible(*connection);
        // Measured at the very end, because selecting a display and resizing may both change the
        // layout.
        measureDesktop();
    }

private:
    void open() {
        view_->setWindowTitle(QString::fromStdString("Preview · " + previewGalleryName(row_)));
        view_->resize(previewGalleryWindowSize);
        view_->show();
        QWidget* host = model_.surface()->platformView();
        // A widget marked as shown need not be on screen yet. The wait asks for an exposed native
        // window and for the surface's view to have taken the window's full size, so that the
        // first picture is not of a half laid out window.
        const bool shown = processEventsUntil([&] {
            const auto* window = view_->windowHandle();
            return window && window->isExposed() && host->size() == view_->size();
        });
        if (!shown) play_.problems.push_back("the window was never shown with the surface filling it");
    }

    /// Credentials `user`/`pw`, then choice 1 where a session is to be
    /// picked; a wait on the clock is let run out at once.
    void answerChallenges() {
        // The bound keeps a challenge that comes back again and again from looping forever. With
        // credentials followed by a session choice, rounds 0 and 1 answer and round 2 finds
        // nothing pending and returns.
        for (int round = 0; round < 3; ++round) {
            const auto pending = experience_->snapshot().pendingChallenge;
            if (!pending) return;
            const bool asksCredentials =
                std::holds_alternative<RemoteChallengeKind::AccountCredentials>(pending->kind.value);
            step_ = asksCredentials ? "credentials" : "sessionChoice";
            // Copied out because the coroutine below captures it by value and does not depend on
            // the snapshot.
            const auto id = pending->id;
            run([this, id, asksCredentials]() -> runtime::asio::awaitable<void> {
                if (asksCredentials) {
                    auto answering = model_.answerChallenge(id, RemoteCredentials{"user", "pw"});
                    co_await std::move(answering);
                } else {
                    auto answering = model_.answerChallenge(id, std::uint32_t{1});
                    co_await std::move(answering);
                }
            });
        }
    }

    /// `delayedDesktop` shows its picture only after a wait of its own.
    void showLateDesktop() {
        const auto snapshot = experience_->snapshot();
        if (row_.scenario != RemoteDesktopPreviewScenario::delayedDesktop || !snapshot.connectionID ||
            snapshot.presentation != RemotePresentationState::displaying)
            return;
        step_ = "lateDesktop";
        const auto connection = *snapshot.connectionID;
        // The answer's own wait may already have let this one run out.
        (void)processEventsUntil(
            [&] { return experience_->isDesktopVisible(connection) || clock_.sleeperCount() > 0; });
        // Not visible after the wait above means that a sleeper was found or the wait gave up; in
        // the latter case there may be no deadline, and moving the clock does nothing.
        if (!experience_->isDesktopVisible(connection)) runOutNextWait();
        (void)processEventsUntil([&] { return experience_->isDesktopVisible(connection); });
    }

    void playScriptedSteps() {
        step_ = "cursor";
        // Called in every scenario; where the script does not apply, the step publishes nothing
        // and so leaves no picture.
        for (int count = 0; count < previewGalleryCursorSteps; ++count) experience_->advanceCursorStep();
        step_ = "clipboard";
        experience_->announceRemoteClipboardChange();

        // One snapshot supplies both the context and the monitor list, so the choice fits the
        // display the context names.
        const auto beforeSelection = experience_->snapshot();
        const auto selectionContext = previewGalleryContext(beforeSelection);
        if (selectionContext && !beforeSelection.displays.monitors.empty()) {
            step_ = "selection";
            // Takes the last monitor listed: with two of them the second is selected, with a
            // single one that same monitor.
            const auto selection = RemoteDisplaySelection::monitor(beforeSelection.displays.monitors.back().id);
            const auto context = *selectionContext;
            run([this, selection, context]() -> runtime::asio::awaitable<void> {
                auto selecting = model_.selectDisplay(selection, context);
                co_await std::move(selecting);
            });
            play_.playedSelection = true;
            // Read before the resize, which reports through the same `displayActionError`.
            play_.selectionError = model_.displayActionError();
        }

        // The context is built anew, because the selection may have changed the display's id or
        // generation.
        if (const auto resizeContext = previewGalleryContext(experience_->snapshot())) {
            step_ = "resize";
            const auto context = *resizeContext;
            run([this, context]() -> runtime::asio::awaitable<void> {
                auto resizing = model_.resizeDisplays({previewGalleryResizeWidth, previewGalleryResizeHeight},
                                                      RemoteDisplayScale::standard, context);
                co_await std::move(resizing);
            });
            play_.playedResize = true;
            play_.resizeError = model_.displayActionError();
        }

        // Comes last, since in its own scenario the sixth step fails the session, and with no
        // connected phase there would be no context left for selecting or resizing.
        step_ = "mediaHealth";
        for (int count = 0; count < previewGalleryMediaHealthSteps; ++count) experience_->advanceMediaHealthStep();
    }

    /// Runs `operation` on the main actor to its end; whenever it sleeps on
    /// the clock, the clock is moved to the sleeper's deadline.
    void run(std::function<runtime::asio::awaitable<void>()> operation) {
        // The callable is handed over to the task, which runs on the same loop that the waits
        // below keep turning.
        auto task = runtime::spawn(runtime::MainActor::executor(), std::move(operation));
        for (;;) {
            // Each pass ends when the task is done or something sleeps on the clock. An operation
            // that sleeps first 2 s and then 3 s takes two passes that move the clock, and adds 5
            // s to the virtual time. If neither happens before the wait gives up, the step is
            // noted as a problem and cancelled.
            if (!processEventsUntil([&] { return task.isFinished() || clock_.sleeperCount() > 0; })) {
                play_.problems.push_back("the step " + step_ + " never ended");
                task.cancel();
                (void)processEventsUntil([&] { return task.isFinished(); });
                return;
            }
            // Looked at before the clock is touched: a sleeper may belong to other work, and a
            // finished step must not run out its wait.
            if (task.isFinished()) return;
            runOutNextWait();
        }
    }

    void runOutNextWait() {
        const auto deadline = clock_.nextDeadline();
        if (!deadline) return;
        // The clock moves by a distance, not to a time: at 2 s with a deadline at 5 s it advances
        // 3 s, and those 3 s are added to the play's total.
        const auto by = *deadline - clock_.now();
        clock_.advance(by);
        play_.virtualTime += by;
    }

    /// The picture and log line of the snapshot just published.
    void record(const RemoteDesktopSnapshot& snapshot) {
        // Taken before the snapshot is appended, so the first publish is 0 and the number matches
        // its place in the three lists.
        const auto index = play_.published.size();
        std::array<char, 16> number{};
        // Padded to two digits, 7 becoming "07", so that file names sort in the order of
        // publishing up to 99; later numbers simply grow longer.
        std::snprintf(number.data(), number.size(), "%02zu", index);
        const std::string name = std::string(number.data()) + "-" + std::string(caseName(snapshot.phase));

        QImage picture = view_->grab().toImage();
        // Snapshot, step and picture are appended together and ahead of the file writing, so one
        // index reads all three even when saving fails.
        play_.published.push_back(snapshot);
        play_.steps.push_back(step_);
        play_.pictures.push_back(picture);

        const Json line{{"scenario", caseName(row_.scenario)},
                        {"mode", caseName(row_.mode)},
                        {"index", index},
                        {"step", step_},
                        {"phase", caseName(snapshot.phase)},
                        {"presentation", caseName(snapshot.presentation)},
                        {"control", caseName(snapshot.control)},
                        {"failure", previewGalleryFailureJSON(snapshot.failure)},
                        {"display", previewGalleryDisplayJSON(snapshot.display)},
                        {"selection", previewGallerySelectionJSON(snapshot.displays.selection)},
                        {"startupWait", snapshot.startupWait ? Json(caseName(*snapshot.startupWait)) : Json()},
                        {"mediaHealth", caseName(snapshot.mediaHealth)},
                        {"png", name + ".png"}};
        // The publish runs inside the experience's own operation: nothing may
        // be thrown back into it.
        try {
            saveScreenshot(picture, module_, name);
            // Opened for appending and closed again at each publish, so the lines written so far
            // stay on disk if the play breaks off.
            std::ofstream log(play_.folder / "log.jsonl", std::ios::app);
            log << line.dump() << '\n';
            // Flushing here brings out a failed open or write, which the stream would otherwise
            // keep to itself.
            if (!log.flush()) play_.problems.push_back("cannot append to the log");
        } catch (const std::exception& failure) {
            play_.problems.push_back(failure.what());
        }
    }

    /// The fitted desktop in the view's pixels and the cursor's remote point
    /// in it, from the final layout.
    void measureDesktop() {
        // Without a preview view there is nothing to measure, and both the rectangle and the
        // cursor point stay as they were.
        auto* desktop = experience_->previewView();
        if (!desktop) return;
        const auto& frame = desktop->desktopLayer().frame;
        // The layer's frame has its origin at the lower left.
        const QPointF topLeft(frame.x(), desktop->height() - frame.y() - frame.height());
        const QPoint offset = desktop->mapTo(view_.get(), QPoint(0, 0));
        // Rounds outwards to whole pixels, so the rectangle covers the entire frame even when its
        // edges fall between pixels.
        play_.fittedDesktop = QRectF(topLeft + QPointF(offset), frame.size()).toAlignedRect();
        const auto& region = desktop->region();
        // An empty region would make the division below meaningless; the fitted rectangle is
        // already stored by then.
        if (region.size.width <= 0 || region.size.height <= 0) return;
        // One scale, taken from the widths, serves both axes, which relies on the desktop being
        // fitted without distortion. A region 1280 wide in a frame 640 wide gives 0.5, so with the
        // region starting at 0 the cursor's x of 640 lands 320 pixels right of the frame's left
        // edge.
        const double scale = frame.width() / static_cast<double>(region.size.width);
        play_.previewCursorPoint =
            QPoint(static_cast<int>(std::lround(topLeft.x() + offset.x() +
                                                (previewGalleryCursorX - static_cast<double>(region.x)) * scale)),
                   static_cast<int>(std::lround(topLeft.y() + offset.y() +
                                                (previewGalleryCursorY - static_cast<double>(region.y)) * scale)));
    }

    const PreviewGalleryCase row_;
    PreviewGalleryPlay& play_;
    const std::string module_;
    std::string step_;
    // Declared in the order they must exist: the main actor first, the
    // window last, so the window goes first.
    runtime::MainActor::Installation installation_ = QtMainActor::install();
    // Stands before the experience, whose construction already takes a clock from it.
    runtime::VirtualClock clock_;
    std::shared_ptr<PreviewRemoteDesktopExperience> experience_;
    RemoteDesktopModel model_;
    std::unique_ptr<RemoteDesktopView> view_;
    std::optional<runtime::Task<void>> observing_;
};

}  // namespace

// Serves as window title and default folder name. Standard mode adds no suffix, so only the other
// modes are spelled out after the scenario.
std::string previewGalleryName(const PreviewGalleryCase& row) {
    std::string name(caseName(row.scenario));
    if (row.mode != RemoteDesktopMode::standard) name += "-" + std::string(caseName(row.mode));
    return name;
}

PreviewGalleryPlay playPreviewScenario(const PreviewGalleryCase& row, std::string_view folderName) {
    PreviewGalleryPlay play;
    {
        // The stage lives in a scope of its own: it writes into `play` by reference, so its
        // teardown is over before the result is returned. An empty folder name falls back to the
        // case's own name.
        PreviewGalleryStage stage(row, folderName.empty() ? previewGalleryName(row) : std::string(folderName), play);
        stage.play();
    }
    return play;
}

}  // namespace vantely::testing
