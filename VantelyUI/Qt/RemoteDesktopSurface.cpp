/*
 * Binds a desktop widget and its cursor host to one session's connection and display. The host
 * keeps the bound context, the cursor and the capture viewport; the surface adds the presenting
 * flag, the interaction count and the viewport callback. `configure` sets the binding, and later
 * calls that carry a context are judged against it. Input passes through the sink first and
 * returns to the host as a predicted cursor move only when the sink took it. A preview request
 * ends in an error chosen from the surface's current state.
 */
#include "VantelyUI/Qt/RemoteDesktopSurface.hpp"

#include <QtWidgets/QWidget>

#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "VantelyClient/RemotePreviewBlackFrame.hpp"

namespace vantely {

namespace {

// Pointer moves are left out, so moving the mouse without pressing or scrolling does not raise the
// revision.
bool surfaceCountsAsInteraction(const RemoteInputEvent& event) {
    return std::holds_alternative<RemoteInputEvent::Button>(event.value()) ||
           std::holds_alternative<RemoteInputEvent::Key>(event.value()) ||
           std::holds_alternative<RemoteInputEvent::KeyRepeat>(event.value()) ||
           std::holds_alternative<RemoteInputEvent::Scroll>(event.value());
}

/// Where the pointer lands for an event that places it: moves, buttons and
/// scrolls.
std::optional<RemotePointerPosition> surfacePointerPosition(const RemoteInputEvent& event) {
    return std::visit(
        [](const auto& value) -> std::optional<RemotePointerPosition> {
            using Case = std::decay_t<decltype(value)>;
            // The test is made at compile time because the other cases need not have a `position`
            // member; a plain `if` would have to compile that access for every case.
            if constexpr (std::is_same_v<Case, RemoteInputEvent::Move> ||
                          std::is_same_v<Case, RemoteInputEvent::Button> ||
                          std::is_same_v<Case, RemoteInputEvent::Scroll>)
                return value.position;
            else
                return std::nullopt;
        },
        event.value());
}

// Both ends are allowed: 1 and 65535 fit, 0 and 65536 do not.
bool surfaceCaptureSideFits(std::int64_t side) {
    return side >= 1 && side <= RemoteDesktopSurface::largestCaptureViewportSide;
}

}  // namespace

// Members are initialised in the order they are declared, so `host_` has to stay declared before
// `desktopView_`, which is read from it. A null view is replaced by a blank widget, so the host is
// always given one.
RemoteDesktopSurface::RemoteDesktopSurface(QWidget* desktopView, CursorArtworkSource artworkSource,
                                           CaptureViewportChanged captureViewportChanged)
    : id_(UUID::random()),
      host_(std::make_unique<CursorSurfaceHost>(desktopView ? desktopView : new QWidget, artworkSource)),
      desktopView_(host_->content()),
      captureViewportChanged_(std::move(captureViewportChanged)) {}

RemoteDesktopSurface::~RemoteDesktopSurface() = default;

QWidget* RemoteDesktopSurface::platformView() const { return host_.get(); }

void RemoteDesktopSurface::configure(std::optional<RemoteConnectionID> connection,
                                     std::optional<RemoteDisplayDescriptor> display, bool presenting) {
    presenting_ = presenting;
    // The old binding is read before the host is configured below, since the comparison is between
    // the previous connection and the new one. Moving to another display on the same connection
    // keeps the viewport. When the viewport is cleared, the callback runs while the host still has
    // its old binding, though `presenting_` already holds the new value.
    const auto& bound = host_->state().context;
    const auto boundConnection = bound ? std::optional(bound->connectionID) : std::nullopt;
    // A viewport reported for one connection never applies to the next.
    if (connection != boundConnection && host_->viewportPixels()) storeCaptureViewport(std::nullopt);
    host_->configure(connection, std::move(display), presenting);
}

bool RemoteDesktopSurface::apply(const RemoteCursorUpdate& update, const RemoteInputContext& context) {
    return host_->apply(update, context);
}

bool RemoteDesktopSurface::moveCursorLocally(std::int64_t x, std::int64_t y, const RemoteInputContext& context) {
    return host_->moveLocally(x, y, context);
}

RemoteInputAdmission RemoteDesktopSurface::send(const RemoteInputEvent& event, const RemoteInputContext& context,
                                                RemoteInputSink& sink) {
    // Counted before any check: the revision tells that the user acted, not
    // that the session took it.
    if (surfaceCountsAsInteraction(event)) ++userInteractionRevision_;
    if (!host_->contextMatches(context)) return RemoteInputAdmission::staleContext;
    const auto admission = sink.send(event, context);
    // The prediction waits for the sink's answer, so a refused event leaves the cursor where it
    // was. Key events carry no position and move nothing. The host's own verdict on the move is
    // dropped; the caller gets the sink's admission.
    if (admission == RemoteInputAdmission::accepted || admission == RemoteInputAdmission::coalesced) {
        if (const auto position = surfacePointerPosition(event)) host_->moveLocally(position->x, position->y, context);
    }
    return admission;
}

bool RemoteDesktopSurface::setCursorViewportScale(std::optional<double> scale) {
    // The finiteness test is needed for NaN, which compares false against both bounds and would
    // otherwise be accepted. No scale at all skips the checks.
    if (scale &&
        (!std::isfinite(*scale) || *scale < smallestCursorViewportScale || *scale > largestCursorViewportScale))
        return false;
    // An unchanged scale counts as success but costs no relayout; two empty scales are equal too.
    if (host_->cursorViewportScale() == scale) return true;
    host_->setCursorViewportScale(scale);
    host_->relayout();
    return true;
}

// The context is tested first, so a stale caller gets false even for a valid scale.
bool RemoteDesktopSurface::setCursorViewportScale(std::optional<double> scale, const RemoteInputContext& context) {
    return host_->contextMatches(context) && setCursorViewportScale(scale);
}

bool RemoteDesktopSurface::setCaptureViewport(std::optional<RemotePixelSize> size, const RemoteInputContext& context) {
    if (!host_->contextMatches(context)) return false;
    if (size && !(surfaceCaptureSideFits(size->width) && surfaceCaptureSideFits(size->height))) return false;
    // Repeating the current size succeeds without a relayout or a callback, so listeners hear of
    // real changes only. An empty size skips the bounds check above and clears the viewport.
    if (size == host_->viewportPixels()) return true;
    storeCaptureViewport(size);
    return true;
}

RemoteCursorPresentationPolicy RemoteDesktopSurface::cursorPresentationPolicy() const {
    return host_->presentationPolicy();
}

void RemoteDesktopSurface::setCursorPresentationPolicy(RemoteCursorPresentationPolicy policy) {
    host_->setPresentationPolicy(policy);
    host_->updateCursorPosition();
}

runtime::asio::awaitable<RemoteDesktopPreview> RemoteDesktopSurface::capturePreview(RemoteInputContext context,
                                                                                    std::int64_t maxPixelSize) {
    return runtime::MainActor::run([this, context, maxPixelSize]() -> runtime::asio::awaitable<RemoteDesktopPreview> {
        // The refusal is worked out inside the function given to the main actor, so it reflects
        // the binding and the widgets at that moment, not when the preview was requested. The
        // context is captured by value and does not depend on the caller's copy.
        throw Failure<RemotePreviewCaptureError>(previewRefusal(context, maxPixelSize));
    });
}

RemoteCursorState RemoteDesktopSurface::cursorState() const { return host_->state(); }

std::optional<RemotePointerPosition> RemoteDesktopSurface::cursorPosition() const { return host_->position(); }

bool RemoteDesktopSurface::isCursorVisible() const { return !host_->isCursorHidden(); }

bool RemoteDesktopSurface::isCursorLayerHidden() const { return host_->isCursorHidden(); }

bool RemoteDesktopSurface::usesFallbackCursor() const { return host_->usesFallback(); }

std::int64_t RemoteDesktopSurface::cursorImageCreations() const { return host_->imageCreations(); }

std::optional<RemotePixelSize> RemoteDesktopSurface::cursorArtworkPixelSize() const {
    return host_->artworkPixelSize();
}

std::optional<std::string> RemoteDesktopSurface::localCursorArtwork() const { return host_->localArtworkID(); }

QRectF RemoteDesktopSurface::cursorFrame() const { return host_->cursorFrame(); }

QRectF RemoteDesktopSurface::cursorFrameInOverlay() const { return host_->cursorFrameInOverlay(); }

// Both rectangles must be in overlay coordinates, hence not `cursorFrame()`. A cursor spanning x
// 90 to 122 over a clip spanning 0 to 100 leaves 90 to 100; without overlap the result is empty.
QRectF RemoteDesktopSurface::visibleCursorFrame() const {
    return host_->cursorFrameInOverlay().intersected(host_->clipFrame());
}

RemoteDesktopSurface::CursorCounters RemoteDesktopSurface::cursorCounters() const {
    return {{"cursorShapes", host_->shapeUpdates()},
            {"cursorRemotePositions", host_->positionUpdates()},
            {"cursorLocalMoves", host_->localMoves()},
            {"cursorHides", host_->hideUpdates()}};
}

// Does not compare with the stored size, so callers check first whether there is a change to make.
// The callback comes last and therefore finds the new size stored and the layout requested. It may
// be unset, and calling an empty `std::function` would throw.
void RemoteDesktopSurface::storeCaptureViewport(std::optional<RemotePixelSize> size) {
    host_->setViewportPixels(size);
    host_->relayout();
    if (captureViewportChanged_) captureViewportChanged_(size);
}

bool RemoteDesktopSurface::isDesktopInShownWindow() const {
    if (!desktopView_) return false;
    // The host alone, never embedded, is a hidden top-level widget of its
    // own, not a window the desktop is shown in.
    const QWidget* window = desktopView_->window();
    // `window()` gives the topmost ancestor, or the widget itself when it has no parent. The
    // second comparison thus covers a desktop view taken out of the host and left on its own; in
    // any other window, visibility decides.
    return window != host_.get() && window != desktopView_ && window->isVisible();
}

RemotePreviewCaptureError RemoteDesktopSurface::previewRefusal(const RemoteInputContext& context,
                                                               std::int64_t maxPixelSize) const {
    // Staleness comes first because the later answers would describe a session the caller no
    // longer means.
    if (!host_->contextMatches(context)) return RemotePreviewCaptureError::staleContext;
    if (!presenting_ || !isDesktopInShownWindow()) return RemotePreviewCaptureError::notReady;
    if (maxPixelSize < 1 || maxPixelSize > RemotePreviewBlackFrame::largestSide)
        return RemotePreviewCaptureError::invalidSize;
    // Reached even when each check passes: a presenting surface in a shown window, asked for 1280
    // pixels, still gets this error, while 1281 gives invalidSize.
    return RemotePreviewCaptureError::unavailable;
}

}  // namespace vantely
