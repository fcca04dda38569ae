/*
 * Plays a remote desktop session along a path set by the scenario: a valid connect request
 * publishes its stages as snapshots, and challenge answers move the session on to a desktop, a
 * failure or its end. The published snapshot doubles as the working state, so later steps read the
 * phase, the request and the pending challenge back from it. Answers run on the main actor and
 * must name the pending challenge. The two timed waits check the connection again when they
 * finish, so a wait left over from an earlier session changes nothing.
 */
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"

#include <exception>
#include <utility>
#include <variant>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyClient/RemoteClientError.hpp"
#include "VantelyClient/RemoteConnectionFailure.hpp"
#include "VantelyClient/RemoteCursorUpdate.hpp"
#include "VantelyClient/RemoteSessionIssue.hpp"
#include "VantelyUI/Qt/PreviewCursorImages.hpp"

// The scripted session: connecting, the challenge dialogue, presenting the
// desktop, failing and ending.

namespace vantely {

namespace {

using PreviewSessionScenario = RemoteDesktopPreviewScenario;

/// The limits of the preview's credentials challenge, in UTF-8 bytes.
constexpr std::int64_t previewSessionCredentialLimit = 63;
/// The ordinals of the two challenges a preview session asks.
constexpr std::uint64_t previewSessionCredentialsOrdinal = 1;
// Differs from the first ordinal so that a repeated answer to the credentials challenge does not
// match the session choice on the same connection.
constexpr std::uint64_t previewSessionChoiceOrdinal = 2;
/// Where the first predicted cursor goes: the middle of a 1280 × 720 desktop.
constexpr std::int64_t previewSessionCursorX = 640;
constexpr std::int64_t previewSessionCursorY = 360;

[[noreturn]] void previewSessionRefuse(RemoteClientError error) { throw Failure<RemoteClientError>(error); }

}  // namespace

// Every refusal comes before the first change of state, so a rejected request leaves the earlier
// session's final snapshot in place. When the id is returned, the connecting snapshot and the
// challenge or failure after it have already been published.
RemoteConnectionID PreviewRemoteDesktopExperience::connect(const RemoteConnectionRequest& request) {
    if (isActive(snapshot_.phase)) previewSessionRefuse(RemoteClientError::alreadyActive);
    const bool highPerformance = request.mode == RemoteDesktopMode::highPerformance;
    // Each of these preferences belongs to one mode: a shared desktop is refused in high
    // performance, an authenticated virtual desktop outside it.
    if ((highPerformance && request.sessionPreference == RemoteSessionPreference::sharedDesktop) ||
        (!highPerformance && request.sessionPreference == RemoteSessionPreference::authenticatedVirtualDesktop))
        previewSessionRefuse(RemoteClientError::unsupportedSessionPreference);
    if (request.virtualDisplays && (!highPerformance || !request.virtualDisplays->isValid()))
        previewSessionRefuse(RemoteClientError::invalidDisplayConfiguration);

    // From here on the request is accepted, and what the previous session left behind is reset
    // before the first new snapshot goes out.
    clipboard_ = initialClipboard();
    clipboardRevision_ = 0;
    displays_ = initialDisplays();
    pendingDisplay_.reset();
    audioEnabled_ = request.audioEnabled;
    const RemoteConnectionID connection{UUID::random()};
    // The generation counts on across sessions instead of restarting, so a display of this session
    // does not repeat the number of an earlier one.
    ++displayGeneration_;
    cursorStep_ = 0;
    mediaHealthStep_ = 0;
    dropInputSink();
    setDesktopShown(false);

    // Built from the idle snapshot so that nothing of the last session carries over. The request
    // is stored because presentDesktop and arrangeDisplays later take the mode and the virtual
    // displays from it.
    RemoteDesktopSnapshot connecting = idleSnapshot();
    connecting.connectionID = connection;
    connecting.request = request;
    connecting.phase = RemoteConnectionPhase::connecting;
    publish(std::move(connecting));

    switch (scenario_) {
        case PreviewSessionScenario::networkFailure:
            fail(RemoteConnectionFailureKind::networkUnavailable, RemoteRecoverySuggestion::retry);
            break;
        case PreviewSessionScenario::protocolFailure:
            fail(RemoteConnectionFailureKind::protocolViolation, RemoteRecoverySuggestion::none);
            break;
        default: {
            auto challenge = proposal(RemoteConnectionPhase::awaitingUserResponse);
            challenge.pendingChallenge = RemoteConnectionChallenge{
                {connection, previewSessionCredentialsOrdinal},
                RemoteChallengeKind::accountCredentials(
                    {request.usernameHint, previewSessionCredentialLimit, previewSessionCredentialLimit}),
                std::nullopt};
            publish(std::move(challenge));
        }
    }
    return connection;
}

RemoteDesktopClient::Async<void> PreviewRemoteDesktopExperience::respond(RemoteChallengeID challenge,
                                                                        RemoteChallengeResponse response) {
    // An answer may itself have to wait, so this passes on a coroutine instead of using
    // runOnMainActor, whose steps finish without waiting.
    return runtime::MainActor::run([self = shared_from_this(), challenge, response = std::move(response)]() mutable {
        return self->answerChallenge(challenge, std::move(response));
    });
}

// Sends the answer to the handler for its type; a response that is neither credentials nor a
// session choice ends the session.
RemoteDesktopClient::Async<void> PreviewRemoteDesktopExperience::answerChallenge(RemoteChallengeID challenge,
                                                                                RemoteChallengeResponse response) {
    // Held as a copy because the handlers still read the challenge after they have published
    // snapshots that replace the one it came from.
    const RemoteConnectionChallenge pending = pendingChallengeNamed(challenge);
    bool authenticatesSlowly = false;
    if (const auto* credentials = std::get_if<RemoteCredentials>(&response.value))
        authenticatesSlowly = acceptCredentials(pending, *credentials);
    else if (const auto* choice = std::get_if<RemoteChallengeResponse::SessionChoice>(&response.value))
        acceptSessionChoice(pending, choice->id);
    else
        endSession();
    if (authenticatesSlowly) co_await authenticateSlowly();
}

RemoteConnectionChallenge PreviewRemoteDesktopExperience::pendingChallengeNamed(const RemoteChallengeID& id) const {
    const auto& pending = snapshot_.pendingChallenge;
    // The id combines connection and ordinal, so an answer fits one question of one session. A
    // second answer to a challenge that has already been accepted is refused as stale.
    if (!pending || pending->id != id || snapshot_.connectionID != id.connectionID)
        previewSessionRefuse(RemoteClientError::staleChallenge);
    return *pending;
}

// Returns true when the session is still authenticating and the caller must await
// authenticateSlowly; false means the next stage is already published. Unsuitable credentials
// throw before anything is published, so the challenge stays pending and can be answered again.
bool PreviewRemoteDesktopExperience::acceptCredentials(const RemoteConnectionChallenge& challenge,
                                                       const RemoteCredentials& credentials) {
    const auto* asked = std::get_if<RemoteChallengeKind::AccountCredentials>(&challenge.kind.value);
    if (!asked) previewSessionRefuse(RemoteClientError::unexpectedResponse);
    if (!asked->requirements.accepts(credentials.username, credentials.password))
        previewSessionRefuse(RemoteClientError::invalidCredentials);

    publish(proposal(RemoteConnectionPhase::authenticating));
    if (scenario_ == PreviewSessionScenario::delayedDesktop) return true;
    if (scenario_ == PreviewSessionScenario::authenticationRejected) {
        fail(RemoteConnectionFailureKind::authenticationRejected, RemoteRecoverySuggestion::changeCredentials);
    } else if (auto choices = previewSessionChoices(scenario_, requestedMode())) {
        auto choosing = proposal(RemoteConnectionPhase::awaitingUserResponse);
        choosing.pendingChallenge =
            RemoteConnectionChallenge{{challenge.id.connectionID, previewSessionChoiceOrdinal},
                                      RemoteChallengeKind::sessionSelection(std::move(*choices)),
                                      previewSessionSelectionContext(scenario_)};
        publish(std::move(choosing));
    } else if (scenario_ == PreviewSessionScenario::preparingVirtualDisplays) {
        // The session rests in configuring here: this branch starts no timer and no further step.
        auto preparing = proposal(RemoteConnectionPhase::configuring);
        preparing.startupWait = RemoteStartupWait::preparingVirtualDisplays;
        publish(std::move(preparing));
    } else {
        presentDesktop();
    }
    return false;
}

RemoteDesktopClient::Async<void> PreviewRemoteDesktopExperience::authenticateSlowly() {
    // Remembered before the wait, since the snapshot may belong to another session afterwards.
    const auto connection = snapshot_.connectionID;
    try {
        co_await clock_.sleep(slowAuthenticationDelay);
    } catch (const std::exception&) {
        // An interrupted wait is a cancelled one: the check below ends it.
    }
    const auto cancellation = co_await runtime::currentCancellation();
    // Disconnecting during the wait changes the phase, and connecting again changes the id as
    // well. The phase alone would not do, because the new session could be authenticating too.
    if (cancellation.isCancelled() || snapshot_.connectionID != connection ||
        snapshot_.phase != RemoteConnectionPhase::authenticating)
        co_return;
    presentDesktop();
}

// The id only has to be among those offered; which one it is does not alter the desktop presented.
// An id that was not offered throws without publishing, so the challenge remains open.
void PreviewRemoteDesktopExperience::acceptSessionChoice(const RemoteConnectionChallenge& challenge,
                                                         std::uint32_t choice) {
    const auto* offered = std::get_if<RemoteChallengeKind::SessionSelection>(&challenge.kind.value);
    if (!offered) previewSessionRefuse(RemoteClientError::unexpectedResponse);
    for (const auto& candidate : offered->choices) {
        if (candidate.id != choice) continue;
        presentDesktop();
        return;
    }
    previewSessionRefuse(RemoteClientError::invalidSessionChoice);
}

RemoteDesktopMode PreviewRemoteDesktopExperience::requestedMode() const {
    return snapshot_.request ? snapshot_.request->mode : RemoteDesktopMode::standard;
}

// Publishes configuring and then either a failure or two connected snapshots, first waiting for a
// frame and then displaying. The waiting snapshot has to come first because the input sink is
// created from the connection and display found in snapshot_.
void PreviewRemoteDesktopExperience::presentDesktop() {
    publish(proposal(RemoteConnectionPhase::configuring));
    const RemoteDesktopMode mode = requestedMode();
    const bool highPerformance = mode == RemoteDesktopMode::highPerformance;
    switch (scenario_) {
        case PreviewSessionScenario::displaysAsleepFailure:
            fail(RemoteConnectionFailureKind::displaysAsleep, RemoteRecoverySuggestion::retry);
            return;
        // Standard mode is suggested only to a session that is not already using it.
        case PreviewSessionScenario::mediaFailure:
            fail(RemoteConnectionFailureKind::mediaFailure,
                 highPerformance ? RemoteRecoverySuggestion::tryStandardMode : RemoteRecoverySuggestion::retry);
            return;
        // Built here and not through fail because this failure also carries a session issue, which
        // fail leaves empty.
        case PreviewSessionScenario::competingSession: {
            setDesktopShown(false);
            auto busy = proposal(RemoteConnectionPhase::failed);
            busy.failure = RemoteConnectionFailure(RemoteConnectionFailureKind::hostBusy,
                                                   RemoteRecoverySuggestion::tryStandardMode,
                                                   RemoteSessionIssue::highPerformanceUnavailable(), std::nullopt);
            publish(std::move(busy));
            return;
        }
        default:
            break;
    }

    // Runs before any connected snapshot is published, as it fills displays_ as well as returning
    // the size the display is described with.
    const RemotePixelSize desktopSize = arrangeDisplays();
    // The region covers the full desktop either way; the scenario decides only whether the display
    // has the id allDisplaysID or 0.
    const bool wholeDesktop = scenario_ == PreviewSessionScenario::multipleDisplays ||
                              scenario_ == PreviewSessionScenario::displayTransition;
    const auto display =
        describeDisplay(wholeDesktop ? allDisplaysID : 0, displayGeneration_, desktopSize, {0, 0, desktopSize},
                        scenario_ != PreviewSessionScenario::unavailableMapping);
    if (!display) return;

    auto waiting = proposal(RemoteConnectionPhase::connected);
    waiting.negotiatedMode = mode;
    waiting.presentation = RemotePresentationState::waitingForFirstFrame;
    waiting.display = display;
    if (scenario_ == PreviewSessionScenario::displaysAsleep) {
        waiting.startupWait = RemoteStartupWait::displaysAsleep;
        waiting.hostState.displaysSleeping = true;
    }
    publish(std::move(waiting));
    // These two scenarios stay connected without a picture, an input sink or a first cursor.
    if (scenario_ == PreviewSessionScenario::waitingForFirstFrame ||
        scenario_ == PreviewSessionScenario::displaysAsleep)
        return;

    // The delayed scenario reports displaying while its picture is still hidden; showDesktopLater
    // reveals it.
    if (scenario_ != PreviewSessionScenario::delayedDesktop) setDesktopShown(true);
    // Comes before the control state is chosen, since the default case below tests previewInput_
    // to decide between available and viewOnly.
    if (!offersNoControl() && snapshot_.connectionID && snapshot_.display)
        replaceInputSink(*snapshot_.connectionID, *snapshot_.display);

    auto displaying = proposal(RemoteConnectionPhase::connected);
    displaying.negotiatedMode = mode;
    displaying.presentation = RemotePresentationState::displaying;
    displaying.display = display;
    switch (scenario_) {
        case PreviewSessionScenario::sleepingHost:
        case PreviewSessionScenario::pausedHost:
        case PreviewSessionScenario::unavailableControl:
            displaying.control = RemoteControlAvailability::notReady;
            break;
        case PreviewSessionScenario::unsupportedFeatures:
            displaying.control = RemoteControlAvailability::notImplemented;
            break;
        default:
            displaying.control = previewInput_ ? RemoteControlAvailability::available : RemoteControlAvailability::viewOnly;
    }
    // High performance starts at unknown, and advanceMediaHealthStep can later replace it;
    // standard mode has no media health to report.
    displaying.mediaHealth = highPerformance ? RemoteMediaHealth::unknown : RemoteMediaHealth::unavailable;
    displaying.hostState.isPaused = scenario_ == PreviewSessionScenario::pausedHost;
    displaying.hostState.displaysSleeping = scenario_ == PreviewSessionScenario::sleepingHost;
    publish(std::move(displaying));

    // Started after displaying is published, because the late step reveals the picture only in
    // that presentation.
    if (scenario_ == PreviewSessionScenario::delayedDesktop && snapshot_.connectionID)
        showDesktopLater(*snapshot_.connectionID);
    applyFirstCursor();
}

// Returns the size of the whole desktop and records its monitors. Requested virtual displays take
// precedence over the scenario's layout; with neither, displays_ stays as connect reset it and the
// desktop is 1280 × 720.
RemotePixelSize PreviewRemoteDesktopExperience::arrangeDisplays() {
    // The conditional yields a temporary optional, which the const reference keeps alive to the
    // end of the method.
    const auto& virtualDisplays = snapshot_.request ? snapshot_.request->virtualDisplays : std::nullopt;
    if (virtualDisplays) {
        // The primary's size and scale apply to both monitors: with a secondary and a primary of
        // 1440 × 900, the desktop is 2880 × 900.
        const RemoteVirtualDisplay& primary = virtualDisplays->primary();
        const double scale = static_cast<double>(rawValue(primary.scale));
        const std::vector<std::uint32_t> ids =
            virtualDisplays->secondary() ? std::vector<std::uint32_t>{10, 20} : std::vector<std::uint32_t>{10};
        displays_ = {monitorsInARow(ids, primary.size, scale), RemoteDisplaySelection::all(),
                     RemoteFeatureAvailability::available,
                     virtualDisplays->dynamicResolution() ? RemoteFeatureAvailability::available
                                                          : RemoteFeatureAvailability::unsupported,
                     false};
        return {primary.size.width * static_cast<std::int64_t>(ids.size()), primary.size.height};
    }
    if (scenario_ == PreviewSessionScenario::multipleDisplays ||
        scenario_ == PreviewSessionScenario::displayTransition) {
        // The first monitor starts at y 304, so its bottom edge, 304 + 720 = 1024, lines up with
        // that of the second. The second begins at x 1280 and is 1024 wide, which gives the total
        // width of 2304.
        displays_ = {{{10, {0, 304, {1280, 720}}, 1.0, true}, {20, {1280, 0, {1024, 1024}}, 1.0, false}},
                     RemoteDisplaySelection::all(),
                     RemoteFeatureAvailability::available,
                     RemoteFeatureAvailability::unsupported,
                     false};
        return {2304, 1024};
    }
    return {1280, 720};
}

// Holds only a weak reference during the wait, so a pending reveal does not keep the preview
// alive; the clock is copied so that sleeping does not need the object.
void PreviewRemoteDesktopExperience::showDesktopLater(RemoteConnectionID connection) {
    runtime::spawn(runtime::MainActor::executor(),
                   [weak = weak_from_this(), connection, clock = clock_]() -> runtime::asio::awaitable<void> {
                       try {
                           co_await clock.sleep(lateDesktopDelay);
                       } catch (const std::exception&) {
                           // A cancelled wait shows the picture all the same.
                       }
                       const auto experience = weak.lock();
                       // A reconnect during the wait has a new id, so this reveal does not show
                       // the later session's picture early.
                       if (!experience || experience->snapshot_.connectionID != connection ||
                           experience->snapshot_.presentation != RemotePresentationState::displaying)
                           co_return;
                       experience->setDesktopShown(true);
                   });
}

// Gives the session its starting cursor, if there is a cursor context. Scenarios without a case of
// their own set no shape or ownership but still get the starting position.
void PreviewRemoteDesktopExperience::applyFirstCursor() {
    const auto context = cursorContext();
    if (!context) return;
    CursorSurfaceHost& host = surface()->host();
    switch (scenario_) {
        case PreviewSessionScenario::cursorChanges:
        case PreviewSessionScenario::unavailableMapping:
            host.apply(RemoteCursorUpdate::shape(previewCursorImage(PreviewCursorVariant::arrow)), *context);
            break;
        case PreviewSessionScenario::hiddenCursor:
            host.apply(RemoteCursorUpdate::hidden(), *context);
            break;
        case PreviewSessionScenario::compositedCursor:
            host.apply(RemoteCursorUpdate::ownership(RemoteCursorOwnership::composited), *context);
            break;
        default:
            break;
    }
    host.moveLocally(previewSessionCursorX, previewSessionCursorY, *context);
    // The calls above change the cursor host directly and not through publish, so the snapshot is
    // published again, as advanceCursorStep does.
    republish();
}

// Hides the desktop before the failed snapshot goes out. A failed session can still be closed
// through endSession, which turns away only idle and disconnected ones.
void PreviewRemoteDesktopExperience::fail(RemoteConnectionFailureKind kind, RemoteRecoverySuggestion recovery) {
    setDesktopShown(false);
    auto failed = proposal(RemoteConnectionPhase::failed);
    failed.failure = RemoteConnectionFailure(kind, recovery, std::nullopt, std::nullopt);
    publish(std::move(failed));
}

// Repeated calls are harmless: once disconnected, or before any session, nothing is published. The
// sink is dropped first so that input stops before the session reports that it is disconnecting.
void PreviewRemoteDesktopExperience::endSession() {
    if (snapshot_.phase == RemoteConnectionPhase::idle || snapshot_.phase == RemoteConnectionPhase::disconnected)
        return;
    dropInputSink();
    publish(proposal(RemoteConnectionPhase::disconnecting));
    setDesktopShown(false);
    publish(proposal(RemoteConnectionPhase::disconnected));
}

RemoteDesktopClient::Async<void> PreviewRemoteDesktopExperience::disconnect() {
    return runOnMainActor([self = shared_from_this()] { self->endSession(); });
}

RemoteDesktopClient::Async<void> PreviewRemoteDesktopExperience::setApplicationActivity(
    RemoteApplicationActivity activity) {
    return runOnMainActor([self = shared_from_this(), activity] {
        // Recorded even when no session is running, since checkClipboardAccess reads it too.
        self->applicationActive_ = activity == RemoteApplicationActivity::active;
        // Going to the background ends the session, and becoming active again does not reconnect
        // it. Merely being inactive keeps the session and only tells the input sink.
        if (activity == RemoteApplicationActivity::background)
            self->endSession();
        else if (self->previewInput_)
            self->previewInput_->setApplicationActive(self->applicationActive_);
    });
}

// Only the delayed scenario separates being connected from being visible; the others answer true
// without looking at the id. There the layer's hidden flag decides, and a missing view or another
// connection counts as not visible.
bool PreviewRemoteDesktopExperience::isDesktopVisible(RemoteConnectionID connectionID) const {
    if (scenario_ != PreviewSessionScenario::delayedDesktop) return true;
    return snapshot_.connectionID == connectionID && previewView_ && !previewView_->desktopLayer().hidden;
}

}  // namespace vantely
