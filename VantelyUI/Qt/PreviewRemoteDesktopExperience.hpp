#pragma once

#include <QtCore/QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyClient/RemoteApplicationActivity.hpp"
#include "VantelyClient/RemoteChallengeID.hpp"
#include "VantelyClient/RemoteChallengeResponse.hpp"
#include "VantelyClient/RemoteClipboardText.hpp"
#include "VantelyClient/RemoteConnectionChallenge.hpp"
#include "VantelyClient/RemoteConnectionFailureKind.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"
#include "VantelyClient/RemoteConnectionPath.hpp"
#include "VantelyClient/RemoteConnectionPhase.hpp"
#include "VantelyClient/RemoteConnectionRequest.hpp"
#include "VantelyClient/RemoteCredentials.hpp"
#include "VantelyClient/RemoteDesktopMode.hpp"
#include "VantelyClient/RemoteDesktopSnapshot.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemoteDisplayManagement.hpp"
#include "VantelyClient/RemoteDisplayScale.hpp"
#include "VantelyClient/RemoteDisplaySelection.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemoteMonitor.hpp"
#include "VantelyClient/RemotePixelRegion.hpp"
#include "VantelyClient/RemotePixelSize.hpp"
#include "VantelyClient/RemoteRecoverySuggestion.hpp"
#include "VantelyUI/PreviewInputSink.hpp"
#include "VantelyUI/Qt/PreviewDesktopPlatformView.hpp"
#include "VantelyUI/Qt/SurfaceBackedExperience.hpp"
#include "VantelyUI/RemoteDesktopPreviewScenario.hpp"

namespace vantely {

/// A remote-desktop client that reaches no computer: it plays one scripted
/// scenario (challenges, start-up waits, a gradient desktop picture, cursor
/// and media-health changes, display changes, failures) through the client
/// contract, so the remote-desktop screen can be shown and exercised without
/// a host. Input goes to a PreviewInputSink that answers as a real session's
/// admission check would.
///
/// Made only by `create` (its clean-ups hold it weakly). Main thread only:
/// the runtime's main actor must be installed and run the Qt thread. Every
/// state change publishes a snapshot at once, inside the operation that made
/// it; a rejected call changes nothing and publishes nothing.
class PreviewRemoteDesktopExperience final : public SurfaceBackedExperience,
                                             public std::enable_shared_from_this<PreviewRemoteDesktopExperience> {
public:
    /// Told every published snapshot, in order, before the stream sees it.
    using PublishObserver = std::function<void(const RemoteDesktopSnapshot&)>;

    /// The display identifier that stands for the whole desktop.
    static constexpr std::uint32_t allDisplaysID = 0xFFFF'FFFF;
    /// How long `delayedDesktop` takes to accept the credentials, and how
    /// long its picture stays dark once displaying.
    static constexpr runtime::Clock::duration slowAuthenticationDelay = std::chrono::milliseconds(2450);
    static constexpr runtime::Clock::duration lateDesktopDelay = std::chrono::seconds(2);

    /// Idle, over a new preview desktop view; `clock` times the scripted
    /// delays of `delayedDesktop`.
    static std::shared_ptr<PreviewRemoteDesktopExperience> create(
        RemoteDesktopPreviewScenario scenario, std::optional<RemoteConnectionPath> connectionPath = std::nullopt,
        runtime::Clock clock = runtime::Clock::continuous());
    /// Closes the input sink and finishes the open snapshot stream.
    ~PreviewRemoteDesktopExperience() override;

    // The session flow.

    RemoteDesktopSnapshot snapshot() const override { return snapshot_; }
    /// The sink of the shown display while it takes input.
    std::shared_ptr<RemoteInputSink> inputSink() const override { return previewInput_; }
    /// Finishes the previous stream; the new one starts with the current
    /// snapshot and keeps only the newest.
    runtime::SubscriberStream<RemoteDesktopSnapshot> snapshots() override;
    /// `Failure<RemoteClientError>`: alreadyActive, unsupportedSessionPreference,
    /// invalidDisplayConfiguration.
    RemoteConnectionID connect(const RemoteConnectionRequest& request) override;
    /// `Failure<RemoteClientError>`: staleChallenge, unexpectedResponse,
    /// invalidCredentials, invalidSessionChoice.
    Async<void> respond(RemoteChallengeID challenge, RemoteChallengeResponse response) override;
    Async<void> disconnect() override;
    Async<void> setApplicationActivity(RemoteApplicationActivity activity) override;
    /// False in `delayedDesktop` until its picture is shown; true otherwise.
    bool isDesktopVisible(RemoteConnectionID connectionID) const override;

    RemoteDesktopPreviewScenario scenario() const { return scenario_; }
    const std::optional<RemoteConnectionPath>& previewConnectionPath() const { return previewConnectionPath_; }
    /// The fake desktop picture inside the surface; null once the surface's
    /// widgets are gone.
    PreviewDesktopPlatformView* previewView() const { return previewView_; }
    /// For hosts and tests that follow every step; empty stops.
    void setPublishObserver(PublishObserver observer) { publishObserver_ = std::move(observer); }

    // Displays, clipboard, audio and scripted steps.
    // The refused clipboard-content and file-transfer operations keep the
    // contract's defaults, which already fail with `unsupported`.
public:
    using RemoteDesktopClient::resizeDisplay;

    /// Follows the wish in a high-performance session, publishing audio
    /// playing or disabled. `Failure<RemoteAudioActionError>`:
    /// staleConnection, notReady (not connected), unsupported (standard
    /// mode, `unsupportedFeatures`).
    void setAudioEnabled(bool enabled, RemoteConnectionID connectionID) override;
    /// Replaces the preview's clipboard text; publishes nothing.
    /// `Failure<RemoteClipboardActionError>`: staleConnection, notReady
    /// (application inactive, not connected or not displaying), unsupported
    /// (`viewOnly`, `unsupportedFeatures`).
    Async<void> sendClipboardText(RemoteClipboardText text, RemoteConnectionID connectionID) override;
    /// The text last sent, at first the preview computer's own; the same
    /// failures.
    RemoteClipboardText receivedClipboardText(RemoteConnectionID connectionID) override;
    /// Shows one monitor or the whole desktop under a new display
    /// generation; the selection in force changes nothing.
    /// `Failure<RemoteDisplayActionError>`: notReady, staleContext, busy,
    /// unsupported, invalidSelection.
    Async<void> selectDisplay(RemoteDisplaySelection selection, RemoteInputContext context) override;
    /// Lays the monitors side by side at `size` (a valid virtual-display
    /// size), each keeping its scale. `Failure<RemoteDisplayActionError>`:
    /// notReady, staleContext, busy, unsupported, invalidSize.
    Async<void> resizeDisplay(RemotePixelSize size, RemoteInputContext context) override;
    /// The same at 1 pixel per point for standard and 2 for hiDPI; no scale
    /// is the resize above.
    Async<void> resizeDisplay(RemotePixelSize size, std::optional<RemoteDisplayScale> scale,
                              RemoteInputContext context) override;

    /// Scripted steps a preview host calls, at any time; outside their
    /// scenario and conditions they do nothing.
    /// `cursorChanges`: the next of I-beam, diamond, hidden, arrow.
    void advanceCursorStep();
    /// `mediaHealthChanges`, high-performance and displaying: progressing,
    /// quiescent, receiving without output, recovering, progressing, then a
    /// media failure.
    void advanceMediaHealthStep();
    /// While the clipboard receives: a new clipboard revision is published.
    void announceRemoteClipboardChange();

private:
    /// Runs `step` on the main actor; what it throws is the operation's failure.
    static Async<void> runOnMainActor(std::function<void()> step);
    /// Throws `Failure<RemoteClipboardActionError>` unless the clipboard may be used.
    void checkClipboardAccess(RemoteConnectionID connectionID) const;
    /// Throws `Failure<RemoteDisplayActionError>` unless a display change may start.
    void checkDisplayAction(const RemoteInputContext& context) const;
    /// The bodies of the display operations; `scale` none keeps each
    /// monitor's own.
    void changeSelection(const RemoteDisplaySelection& selection, const RemoteInputContext& context);
    void resizeMonitors(RemotePixelSize size, std::optional<double> scale, const RemoteInputContext& context);
    void beginDisplayTransition(RemoteDisplayDescriptor display, std::vector<RemoteMonitor> monitors,
                                RemoteDisplaySelection selection);
    void completeDisplayTransition();
    // End of the displays, clipboard, audio and scripted steps.

private:
    PreviewRemoteDesktopExperience(RemoteDesktopPreviewScenario scenario,
                                   std::optional<RemoteConnectionPath> connectionPath, runtime::Clock clock,
                                   PreviewDesktopPlatformView* view);

    // Shared by the whole class.

    /// The idle snapshot: every field at its default.
    static RemoteDesktopSnapshot idleSnapshot();
    /// No monitors, selection all and not ready, resize unsupported.
    static RemoteDisplayManagement initialDisplays();
    /// The text a new session finds on the remote clipboard.
    static RemoteClipboardText initialClipboard();
    /// The defaults with the current connection and request and `phase`.
    RemoteDesktopSnapshot proposal(RemoteConnectionPhase phase) const;
    /// Completes `proposal` from the experience's own state, stores it and
    /// hands it to the observer and the stream.
    void publish(RemoteDesktopSnapshot proposal);
    /// Publishes the current snapshot again, picking up changed state.
    void republish() { publish(snapshot_); }
    /// Hides the picture and publishes `failed` with this failure.
    void fail(RemoteConnectionFailureKind kind, RemoteRecoverySuggestion recovery);
    /// The presentation sequence after the challenges.
    void presentDesktop();
    /// Closes the sink and publishes disconnecting, then disconnected.
    void endSession();

    /// A display descriptor whose encoded size is its visible region's.
    static std::optional<RemoteDisplayDescriptor> describeDisplay(std::uint32_t id, std::uint64_t generation,
                                                                  RemotePixelSize desktopSize,
                                                                  RemotePixelRegion visibleRegion,
                                                                  bool isPointerMappingAvailable);
    /// Monitors of one size and scale side by side from x = 0, the first
    /// primary.
    static std::vector<RemoteMonitor> monitorsInARow(const std::vector<std::uint32_t>& ids, RemotePixelSize size,
                                                     double scale);
    /// A new open sink for `display` of `connection` replaces the old one
    /// (closed first) and takes the application's activity.
    PreviewInputSink& replaceInputSink(RemoteConnectionID connection, const RemoteDisplayDescriptor& display);
    /// Closes and forgets the sink, if any.
    void dropInputSink();
    /// Shows or hides the gradient picture at once.
    void setDesktopShown(bool shown);
    /// The context the cursor host is bound to, if any.
    std::optional<RemoteInputContext> cursorContext() const;
    /// False only in `verticalScrollingOnly`.
    bool allowsHorizontalScrolling() const;
    /// `viewOnly` and `unsupportedFeatures`: no input sink, no clipboard.
    bool offersNoControl() const;

    // The session flow's own steps.

    /// The body of `respond`, on the main actor.
    Async<void> answerChallenge(RemoteChallengeID challenge, RemoteChallengeResponse response);
    /// The pending challenge `id` names; throws staleChallenge otherwise.
    RemoteConnectionChallenge pendingChallengeNamed(const RemoteChallengeID& id) const;
    /// True when the slow authentication of `delayedDesktop` follows.
    bool acceptCredentials(const RemoteConnectionChallenge& challenge, const RemoteCredentials& credentials);
    Async<void> authenticateSlowly();
    void acceptSessionChoice(const RemoteConnectionChallenge& challenge, std::uint32_t choice);
    /// The mode the current request asks for.
    RemoteDesktopMode requestedMode() const;
    /// The monitors of a new presentation, stored in `displays_`; returns
    /// the desktop size.
    RemotePixelSize arrangeDisplays();
    void applyFirstCursor();
    void showDesktopLater(RemoteConnectionID connection);
    void forgetObserver(const UUID& token);

    RemoteDesktopSnapshot snapshot_;
    std::shared_ptr<PreviewInputSink> previewInput_;
    const std::optional<RemoteConnectionPath> previewConnectionPath_;
    const RemoteDesktopPreviewScenario scenario_;
    QPointer<PreviewDesktopPlatformView> previewView_;
    std::optional<runtime::AsyncStream<RemoteDesktopSnapshot>> observer_;
    std::optional<UUID> observerID_;
    std::uint64_t displayGeneration_ = 0;
    bool applicationActive_ = true;
    std::int64_t cursorStep_ = 0;
    std::int64_t mediaHealthStep_ = 0;
    RemoteDisplayManagement displays_;
    bool audioEnabled_ = true;
    RemoteClipboardText clipboard_;
    std::uint64_t clipboardRevision_ = 0;
    std::optional<RemoteDisplayDescriptor> pendingDisplay_;

    runtime::Clock clock_;
    PublishObserver publishObserver_;
};

}  // namespace vantely
