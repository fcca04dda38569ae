#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRectF>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"
#include "VantelyClient/RemoteCursorPresentationPolicy.hpp"
#include "VantelyClient/RemoteCursorState.hpp"
#include "VantelyClient/RemoteCursorUpdate.hpp"
#include "VantelyClient/RemoteDesktopPreview.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemoteInputAdmission.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"
#include "VantelyClient/RemoteInputSink.hpp"
#include "VantelyClient/RemotePixelSize.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"
#include "VantelyClient/RemotePreviewCaptureError.hpp"
#include "VantelyUI/Qt/CursorArtworkSource.hpp"
#include "VantelyUI/Qt/CursorSurfaceHost.hpp"

namespace vantely {

/// What a session presents through: the widget that draws the remote frames
/// inside a cursor host that draws the remote cursor above it, bound to the
/// session's connection and display. It forwards the user's pointer input to
/// the session's input sink and predicts the cursor from what the sink takes,
/// and keeps the capture viewport and the cursor scale the session
/// negotiates.
///
/// Owned by its experience through a shared pointer; views showing it hold
/// it too. A widget that embeds `platformView()` gives it back (unparents
/// it) before it is destroyed, as RemoteDesktopView does. Main thread only;
/// nothing is logged, a refused value is a false result.
class RemoteDesktopSurface {
public:
    using CaptureViewportChanged = std::function<void(std::optional<RemotePixelSize>)>;
    /// Counters keyed "cursorShapes", "cursorRemotePositions",
    /// "cursorLocalMoves" and "cursorHides".
    using CursorCounters = std::map<std::string, std::int64_t, std::less<>>;

    /// The accepted explicit cursor scales, in cursor pixels per point.
    static constexpr double smallestCursorViewportScale = 0.0001;
    static constexpr double largestCursorViewportScale = 10000;
    /// The largest side of an accepted capture viewport, in pixels.
    static constexpr std::int64_t largestCaptureViewportSide = 65535;

    /// Wraps `desktopView` in a new host, which takes it as its first child and
    /// keeps it alive; a null view stands for an empty picture.
    /// `captureViewportChanged`, when set, is told every change of the
    /// capture viewport, after it is stored.
    RemoteDesktopSurface(QWidget* desktopView, CursorArtworkSource artworkSource,
                         CaptureViewportChanged captureViewportChanged = {});
    ~RemoteDesktopSurface();
    RemoteDesktopSurface(const RemoteDesktopSurface&) = delete;
    RemoteDesktopSurface& operator=(const RemoteDesktopSurface&) = delete;

    /// The surface's identity, also that of the view showing it.
    const UUID& id() const { return id_; }
    /// The widget to put on screen: the host.
    QWidget* platformView() const;
    CursorSurfaceHost& host() const { return *host_; }
    /// Pointer-button, key, key-repeat and scroll events offered through
    /// `send`, refused ones included; wraps around.
    std::uint64_t userInteractionRevision() const { return userInteractionRevision_; }

    /// Binds the surface to the session. A connection other than the one
    /// the cursor is bound to (or its start or end) clears the capture
    /// viewport and tells the callback; the cursor scale stays.
    void configure(std::optional<RemoteConnectionID> connection, std::optional<RemoteDisplayDescriptor> display,
                   bool presenting);

    /// The host's verdict on a cursor update of the session.
    bool apply(const RemoteCursorUpdate& update, const RemoteInputContext& context);
    /// The host's verdict on a predicted cursor position in remote pixels.
    bool moveCursorLocally(std::int64_t x, std::int64_t y, const RemoteInputContext& context);

    /// Offers `event` to `sink` unless `context` is stale (staleContext, the
    /// sink untouched). A move, button or scroll the sink accepts or
    /// coalesces moves the predicted cursor to its position.
    RemoteInputAdmission send(const RemoteInputEvent& event, const RemoteInputContext& context, RemoteInputSink& sink);

    /// An explicit cursor scale (cursor pixels per point) within the
    /// accepted bounds, or none to follow the picture's zoom; false for
    /// anything else, which changes nothing.
    bool setCursorViewportScale(std::optional<double> scale);
    /// The same, refused for a stale `context`.
    bool setCursorViewportScale(std::optional<double> scale, const RemoteInputContext& context);
    /// The pixel size of the captured picture as the session reports it,
    /// each side 1 to `largestCaptureViewportSide`, or none; false for a stale
    /// `context` or a size out of bounds, which changes nothing.
    bool setCaptureViewport(std::optional<RemotePixelSize> size, const RemoteInputContext& context);

    RemoteCursorPresentationPolicy cursorPresentationPolicy() const;
    void setCursorPresentationPolicy(RemoteCursorPresentationPolicy policy);

    /// The surface has no capture path: on the main executor, fails with
    /// `Failure<RemotePreviewCaptureError>` of, in this order, staleContext,
    /// notReady (not presenting, or the desktop view not in a shown window),
    /// invalidSize (`maxPixelSize` outside 1...1280), else unavailable. The
    /// caller keeps the surface alive until it ends.
    runtime::asio::awaitable<RemoteDesktopPreview> capturePreview(RemoteInputContext context,
                                                                  std::int64_t maxPixelSize);

    // The host's cursor, read at the moment of the call.

    RemoteCursorState cursorState() const;
    std::optional<RemotePointerPosition> cursorPosition() const;
    bool isCursorVisible() const;
    bool isCursorLayerHidden() const;
    bool usesFallbackCursor() const;
    std::int64_t cursorImageCreations() const;
    std::optional<RemotePixelSize> cursorArtworkPixelSize() const;
    /// The catalog entry drawn instead of the remote bitmap.
    std::optional<std::string> localCursorArtwork() const;
    /// The cursor's frame in its clip (lower-left origin).
    QRectF cursorFrame() const;
    /// The same frame in the overlay (lower-left origin).
    QRectF cursorFrameInOverlay() const;
    /// The part of the cursor inside the shown picture, in the overlay.
    QRectF visibleCursorFrame() const;
    CursorCounters cursorCounters() const;

private:
    void storeCaptureViewport(std::optional<RemotePixelSize> size);
    bool isDesktopInShownWindow() const;
    RemotePreviewCaptureError previewRefusal(const RemoteInputContext& context, std::int64_t maxPixelSize) const;

    UUID id_;
    std::unique_ptr<CursorSurfaceHost> host_;
    /// Owned by the host; watched, as a widget can be deleted behind us.
    QPointer<QWidget> desktopView_;
    bool presenting_ = false;
    CaptureViewportChanged captureViewportChanged_;
    std::uint64_t userInteractionRevision_ = 0;
};

}  // namespace vantely
