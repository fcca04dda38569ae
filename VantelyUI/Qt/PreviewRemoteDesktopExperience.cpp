/*
 * Keeps the shared state of a scripted remote-desktop session and turns each proposed state into
 * the snapshot others see. publish() configures the surface from the proposal, adds what follows
 * from the scenario and the members, stores the result and then passes it on. Because displays,
 * audio and clipboard revision are read from members at that moment, a change to them shows only
 * once something is published afterwards. At most one snapshot stream and one input sink are
 * registered at a time, and a new one closes or finishes its predecessor.
 */
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"

#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyClient/RemoteDesktopCapabilities.hpp"
#include "VantelyClient/RemoteFileTransferCapabilities.hpp"

// Construction, the snapshot stream and the publish step every change goes
// through, with the small helpers the whole experience shares.

namespace vantely {

std::shared_ptr<PreviewRemoteDesktopExperience> PreviewRemoteDesktopExperience::create(
    RemoteDesktopPreviewScenario scenario, std::optional<RemoteConnectionPath> connectionPath, runtime::Clock clock) {
    // The constructor is private, which std::make_shared could not reach. The object must be owned
    // by a shared_ptr, since snapshots() relies on weak_from_this().
    return std::shared_ptr<PreviewRemoteDesktopExperience>(new PreviewRemoteDesktopExperience(
        scenario, std::move(connectionPath), std::move(clock), new PreviewDesktopPlatformView));
}

// The base class is given the view, while previewView_ only tracks the same widget: a QPointer
// turns null when the widget is deleted, so each use tests it first.
PreviewRemoteDesktopExperience::PreviewRemoteDesktopExperience(RemoteDesktopPreviewScenario scenario,
                                                               std::optional<RemoteConnectionPath> connectionPath,
                                                               runtime::Clock clock, PreviewDesktopPlatformView* view)
    : SurfaceBackedExperience(view, CursorArtworkSource::local),
      snapshot_(idleSnapshot()),
      previewConnectionPath_(std::move(connectionPath)),
      scenario_(scenario),
      previewView_(view),
      displays_(initialDisplays()),
      clipboard_(initialClipboard()),
      clock_(std::move(clock)) {}

PreviewRemoteDesktopExperience::~PreviewRemoteDesktopExperience() {
    dropInputSink();
    // Weak pointers to this object have already expired here, so a clean-up set off by the
    // finished stream returns without touching the members.
    if (observer_) observer_->finish();
}

runtime::SubscriberStream<RemoteDesktopSnapshot> PreviewRemoteDesktopExperience::snapshots() {
    if (observer_) observer_->finish();
    runtime::AsyncStream<RemoteDesktopSnapshot> continuation(runtime::BufferingPolicy::bufferingNewest(1));
    // Tells this registration from later ones. If stream A is replaced by B and A's clean-up runs
    // late, it brings A's token, which no longer equals observerID_, and B stays registered.
    const UUID token = UUID::random();
    observer_ = continuation;
    observerID_ = token;
    auto forget = [weak = weak_from_this(), token] {
        // An experience already gone has no registration left to clear.
        if (weak.expired()) return;
        // The observer members belong to the main thread, so they are cleared there and not
        // wherever the stream ends. The experience may go before the task runs, hence the second
        // check through lock().
        runtime::spawn(runtime::MainActor::executor(), [weak, token]() -> runtime::asio::awaitable<void> {
            if (auto experience = weak.lock()) experience->forgetObserver(token);
            co_return;
        });
    };
    // Queued before the stream is handed out, so the first read need not wait for a change. With
    // room for one value, three publishes before a read leave just the third.
    continuation.yield(snapshot_);
    return {std::move(continuation), std::move(forget)};
}

void PreviewRemoteDesktopExperience::forgetObserver(const UUID& token) {
    // A newer stream may have replaced the ended one; it stays registered.
    if (observerID_ != token) return;
    observer_.reset();
    observerID_.reset();
}

// Both proposal() and publish() start from this snapshot, so a field that neither of them fills
// shows the value given here.
RemoteDesktopSnapshot PreviewRemoteDesktopExperience::idleSnapshot() {
    using Availability = RemoteFeatureAvailability;
    return RemoteDesktopSnapshot{
        .connectionPath = std::nullopt,
        .closeRequested = false,
        .connectionID = std::nullopt,
        .request = std::nullopt,
        .phase = RemoteConnectionPhase::idle,
        .startupWait = std::nullopt,
        .pendingChallenge = std::nullopt,
        .negotiatedMode = std::nullopt,
        .presentation = RemotePresentationState::unavailable,
        .display = std::nullopt,
        .control = RemoteControlAvailability::notImplemented,
        .failure = std::nullopt,
        .capabilities = {.pointer = Availability::notReady,
                         .keyboard = Availability::notReady,
                         .physicalKeyboard = Availability::unsupported,
                         .scrolling = Availability::notReady,
                         .horizontalScrolling = Availability::unsupported,
                         .preciseScrolling = Availability::unsupported,
                         .textEntry = Availability::unsupported,
                         .cursor = Availability::unknown},
        .cursor = {},
        .mediaHealth = RemoteMediaHealth::unavailable,
        .mediaFallback = std::nullopt,
        .displays = initialDisplays(),
        .audio = RemoteAudioState::unavailable,
        .fileTransfers = RemoteFileTransferCapabilities(false, false, false, 0, false, 0, false, false, false),
        .clipboard = {},
        .hostState = {},
        .hostSession = {},
        .hostUserDisplayName = std::nullopt,
        .hostKeyboard = {},
    };
}

RemoteDisplayManagement PreviewRemoteDesktopExperience::initialDisplays() {
    return {{}, RemoteDisplaySelection::all(), RemoteFeatureAvailability::notReady,
            RemoteFeatureAvailability::unsupported, false};
}

RemoteClipboardText PreviewRemoteDesktopExperience::initialClipboard() {
    return RemoteClipboardText::create("Clipboard from the preview computer");
}

// Only the connection and the request carry over. Display, presentation, control, mode and media
// health fall back to idle, so a step that should keep them has to start from a copy of snapshot_,
// as republish() does.
RemoteDesktopSnapshot PreviewRemoteDesktopExperience::proposal(RemoteConnectionPhase phase) const {
    RemoteDesktopSnapshot proposed = idleSnapshot();
    proposed.connectionID = snapshot_.connectionID;
    proposed.request = snapshot_.request;
    proposed.phase = phase;
    return proposed;
}

// The proposal does not pass through whole. Capabilities, cursor, displays, audio, clipboard and
// connection path are worked out here, and fields that are not copied, such as closeRequested,
// mediaFallback and hostKeyboard, return to idle whatever the proposal held. Taking it by value
// lets republish() pass snapshot_ itself, which is overwritten below.
void PreviewRemoteDesktopExperience::publish(RemoteDesktopSnapshot proposal) {
    const bool connected = proposal.phase == RemoteConnectionPhase::connected;
    const bool displaying = proposal.presentation == RemotePresentationState::displaying;
    // A proposal without a display leaves the view on its last region.
    if (proposal.display && previewView_) previewView_->setRegion(proposal.display->visibleRegion());
    // Comes before cursorState() is read below, so the snapshot's cursor is that of the surface as
    // now configured. Outside the connected phase the surface gets neither connection nor display.
    surface()->configure(connected ? proposal.connectionID : std::nullopt,
                         connected ? proposal.display : std::nullopt, displaying);

    RemoteDesktopSnapshot next = idleSnapshot();
    next.cursor = surface()->cursorState();
    const bool unsupportedFeatures = scenario_ == RemoteDesktopPreviewScenario::unsupportedFeatures;
    if (connected && unsupportedFeatures) {
        const auto none = RemoteFeatureAvailability::unsupported;
        next.capabilities = {none, none, none, none, none, none, none, none};
    } else if (connected) {
        // next.cursor has to be filled by now, because the capabilities are derived from it as
        // well.
        next.capabilities =
            RemoteDesktopCapabilities::derived(proposal.control, proposal.display, next.cursor,
                                               allowsHorizontalScrolling(), allowsHorizontalScrolling(), false);
    }
    // A connection that failed through its media reports failed health whatever the proposal says;
    // with another kind of failure the proposal's value stands.
    next.mediaHealth = proposal.phase == RemoteConnectionPhase::failed && proposal.failure &&
                               proposal.failure->kind() == RemoteConnectionFailureKind::mediaFailure
                           ? RemoteMediaHealth::failed
                           : proposal.mediaHealth;
    if (connected) {
        next.displays = displays_;
        // An empty negotiatedMode compares unequal, so audio stays unavailable until high
        // performance has been negotiated.
        if (proposal.negotiatedMode == RemoteDesktopMode::highPerformance && !unsupportedFeatures)
            next.audio = audioEnabled_ ? RemoteAudioState::playing : RemoteAudioState::disabled;
        // The revision is filled in only together with the send and receive rights; until the
        // desktop is displaying, the clipboard part stays at its defaults even though
        // clipboardRevision_ keeps its count.
        if (displaying && !offersNoControl()) {
            next.clipboard.canSend = true;
            next.clipboard.canReceive = true;
            next.clipboard.revision = clipboardRevision_;
        }
        next.connectionPath = previewConnectionPath_;
    }
    next.connectionID = proposal.connectionID;
    // Moving out of the proposal starts here. Whatever depends on its failure, such as the media
    // health above, has to be worked out earlier.
    next.request = std::move(proposal.request);
    next.phase = proposal.phase;
    next.startupWait = proposal.startupWait;
    next.pendingChallenge = std::move(proposal.pendingChallenge);
    next.negotiatedMode = proposal.negotiatedMode;
    next.presentation = proposal.presentation;
    next.display = proposal.display;
    next.control = proposal.control;
    next.failure = std::move(proposal.failure);
    next.hostState = proposal.hostState;

    // Stored before anyone is told, so an observer that calls snapshot() gets the state it was
    // just handed.
    snapshot_ = std::move(next);
    if (publishObserver_) publishObserver_(snapshot_);
    if (observer_) observer_->yield(snapshot_);
}

std::optional<RemoteDisplayDescriptor> PreviewRemoteDesktopExperience::describeDisplay(
    std::uint32_t id, std::uint64_t generation, RemotePixelSize desktopSize, RemotePixelRegion visibleRegion,
    bool isPointerMappingAvailable) {
    return RemoteDisplayDescriptor::create(id, generation, desktopSize, visibleRegion, isPointerMappingAvailable,
                                           visibleRegion.size);
}

std::vector<RemoteMonitor> PreviewRemoteDesktopExperience::monitorsInARow(const std::vector<std::uint32_t>& ids,
                                                                          RemotePixelSize size, double scale) {
    std::vector<RemoteMonitor> monitors;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        // Three monitors 1920 wide start at x = 0, 1920 and 3840, and the one at index 0 is
        // primary. An empty list of identifiers gives no monitors.
        const auto x = static_cast<std::int64_t>(index) * size.width;
        monitors.push_back({ids[index], {x, 0, size}, scale, index == 0});
    }
    return monitors;
}

// The context names the connection, display and generation, so a display shown under a new
// generation needs a new sink. The returned reference should not be kept, as the next replacement
// or drop releases previewInput_.
PreviewInputSink& PreviewRemoteDesktopExperience::replaceInputSink(RemoteConnectionID connection,
                                                                   const RemoteDisplayDescriptor& display) {
    dropInputSink();
    const RemoteInputContext context{connection, display.id(), display.generation()};
    previewInput_ = std::make_shared<PreviewInputSink>(context, display, allowsHorizontalScrolling());
    // The new sink has not seen earlier activity changes; without this it would not learn that the
    // application is already inactive.
    previewInput_->setApplicationActive(applicationActive_);
    return *previewInput_;
}

void PreviewRemoteDesktopExperience::dropInputSink() {
    // inputSink() hands out shared pointers, so others may still hold this sink after the reset.
    // Closing it first reaches them too.
    if (previewInput_) previewInput_->close();
    previewInput_.reset();
}

void PreviewRemoteDesktopExperience::setDesktopShown(bool shown) {
    if (previewView_) previewView_->setDesktopLayerHidden(!shown);
}

// Asked of the surface's host at each call instead of being kept here, so it cannot lag behind
// what the host is bound to.
std::optional<RemoteInputContext> PreviewRemoteDesktopExperience::cursorContext() const {
    return surface()->host().state().context;
}

bool PreviewRemoteDesktopExperience::allowsHorizontalScrolling() const {
    return scenario_ != RemoteDesktopPreviewScenario::verticalScrollingOnly;
}

// publish() uses this to withhold the clipboard. The two scenarios still differ there:
// unsupportedFeatures also marks each capability unsupported, while viewOnly keeps the derived
// ones.
bool PreviewRemoteDesktopExperience::offersNoControl() const {
    return scenario_ == RemoteDesktopPreviewScenario::viewOnly ||
           scenario_ == RemoteDesktopPreviewScenario::unsupportedFeatures;
}

}  // namespace vantely
