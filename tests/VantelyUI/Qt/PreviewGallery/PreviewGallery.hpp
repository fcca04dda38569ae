#pragma once

// The preview gallery: one preview scenario played in a window, as a host of
// the remote-desktop screen would play it, with a picture and a log line for
// every snapshot the experience publishes. The pictures are for review; the
// log is what the tests read.

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtGui/QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "VantelyClient/RemoteClientError.hpp"
#include "VantelyClient/RemoteDesktopMode.hpp"
#include "VantelyClient/RemoteDesktopSnapshot.hpp"
#include "VantelyClient/RemoteDisplayActionError.hpp"
#include "VantelyUI/RemoteDesktopPreviewScenario.hpp"

namespace vantely::testing {

/// One row of the gallery: a scenario and the mode it connects in. A
/// high-performance row of `desktop` asks for one virtual display with
/// dynamic resolution, so its resize has something to act on.
struct PreviewGalleryCase {
    RemoteDesktopPreviewScenario scenario;
    RemoteDesktopMode mode = RemoteDesktopMode::standard;
};

/// The window every scenario is played in: not 16:9, so the fitted picture
/// leaves black bars above and below.
inline constexpr QSize previewGalleryWindowSize{800, 600};
/// The size the scripted resize asks for.
inline constexpr std::int64_t previewGalleryResizeWidth = 1920;
inline constexpr std::int64_t previewGalleryResizeHeight = 1080;

/// `<scenario>` for standard rows, `<scenario>-highPerformance` otherwise:
/// the folder of the row's pictures and log.
std::string previewGalleryName(const PreviewGalleryCase& row);

/// What one play left behind besides its folder.
struct PreviewGalleryPlay {
    /// `<screenshots>/VantelyUI/preview/<name>/`, holding the PNGs and
    /// `log.jsonl`; emptied before the play.
    std::filesystem::path folder;
    /// Every published snapshot, in order, the picture taken right after it
    /// and the step that published it.
    std::vector<RemoteDesktopSnapshot> published;
    std::vector<QImage> pictures;
    std::vector<std::string> steps;
    /// What went wrong on the way: a window never shown, a step that never
    /// ended, a picture or log line not written.
    std::vector<std::string> problems;

    /// At the end: the experience's snapshot and the model's, once it caught up.
    std::optional<RemoteDesktopSnapshot> finalSnapshot;
    std::optional<RemoteDesktopSnapshot> modelSnapshot;
    bool modelCaughtUp = false;
    /// The model's errors after the connect and the answers.
    std::optional<RemoteClientError> answerError;
    /// The model's display error after the selection and after the resize
    /// (none also when the step was not played).
    std::optional<RemoteDisplayActionError> selectionError;
    std::optional<RemoteDisplayActionError> resizeError;
    bool playedSelection = false;
    bool playedResize = false;
    bool desktopVisible = false;
    /// How far the play moved the virtual clock to let the scripted waits run out.
    runtime::Clock::duration virtualTime{};

    /// Where the desktop picture is fitted in the final picture, in its
    /// pixels, and where the remote point (640, 360) lands there.
    QRect fittedDesktop;
    QPoint previewCursorPoint;
};

/// Plays `row` to its end in a window on the current platform and writes
/// its pictures and log into `preview/<folderName>/` (the row's name when
/// empty). A play empties its folder first, so two plays that run at once,
/// in the shards of the suite, each take a folder of their own. The Qt loop
/// is installed as the main actor for the play; the delays of
/// `delayedDesktop` run on a virtual clock the play advances itself.
PreviewGalleryPlay playPreviewScenario(const PreviewGalleryCase& row, std::string_view folderName = {});

}  // namespace vantely::testing
