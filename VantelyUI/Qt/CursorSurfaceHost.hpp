#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QImage>
#include <QRectF>
#include <QWidget>

#include "VantelyClient/RemoteConnectionID.hpp"
#include "VantelyClient/RemoteCursorImage.hpp"
#include "VantelyClient/RemoteCursorPresentationPolicy.hpp"
#include "VantelyClient/RemoteCursorState.hpp"
#include "VantelyClient/RemoteCursorUpdate.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemotePixelSize.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"
#include "VantelyUI/Qt/CursorArtworkSource.hpp"
#include "VantelyUI/Qt/LocalCursorCatalog.hpp"

namespace vantely {

class CursorOverlayView;

/// The desktop's content widget with the remote cursor drawn above it, at the
/// zoom of the desktop picture and never smaller than one device pixel per
/// cursor pixel. The host is bound to one connection and display at a time;
/// cursor updates and local moves of any other context are refused. With
/// artwork source `local`, a remote cursor the local catalog recognises is
/// drawn from the catalog's artwork at the window's backing scale.
///
/// Frames are in the overlay's units with the origin at the lower left and y
/// growing upward; remote pixels have theirs at the upper left. Nothing
/// animates and nothing is logged: a failure is a false result or a hidden
/// cursor. Main thread only.
class CursorSurfaceHost : public QWidget {
public:
    /// Takes `content` (not null) as its first child, framed to the host's
    /// bounds, and puts the overlay above it. Starts with a zero size; the owner places it.
    CursorSurfaceHost(QWidget* content, CursorArtworkSource artworkSource, QWidget* parent = nullptr);
    ~CursorSurfaceHost() override;

    /// Binds the host to a connection and display. The same connection with a
    /// display of the same geometry keeps the cursor, its counters and its
    /// revision (and `presenting` can only turn on); anything else resets
    /// them. Relayouts in both cases.
    void configure(std::optional<RemoteConnectionID> connection, std::optional<RemoteDisplayDescriptor> display,
                   bool presenting);

    /// True when `update` was accepted, also when it needed no change; false
    /// for another context, a bitmap that cannot be drawn, a position outside
    /// the remote desktop, or a fallback arrow the catalog cannot supply.
    bool apply(const RemoteCursorUpdate& update, const RemoteInputContext& context);

    /// Moves the cursor to a predicted position in remote desktop pixels; true
    /// when the position lies in the visible region of a display with pointer
    /// mapping for `context`. Touches no image.
    bool moveLocally(std::int64_t x, std::int64_t y, const RemoteInputContext& context);

    /// Recomputes the clip, the cursor scale and size, then places the cursor.
    /// Runs on resize and on window or backing-scale changes; the owner calls
    /// it after changing `viewportPixels` or `cursorViewportScale`.
    void relayout();

    /// Decides visibility and places the cursor without recomputing the scale.
    /// The owner calls it after changing `presentationPolicy`.
    void updateCursorPosition();

    /// Pixel size of the captured picture; the owner validates it and then
    /// calls `relayout()`.
    const std::optional<RemotePixelSize>& viewportPixels() const { return viewportPixels_; }
    void setViewportPixels(std::optional<RemotePixelSize> pixels) { viewportPixels_ = pixels; }

    /// Explicit cursor pixels per point; the owner validates it and then calls
    /// `relayout()`.
    const std::optional<double>& cursorViewportScale() const { return cursorViewportScale_; }
    void setCursorViewportScale(std::optional<double> scale) { cursorViewportScale_ = scale; }

    /// `hidden` keeps the cursor hidden whatever the state; the owner calls
    /// `updateCursorPosition()` after changing it.
    RemoteCursorPresentationPolicy presentationPolicy() const { return presentationPolicy_; }
    void setPresentationPolicy(RemoteCursorPresentationPolicy policy) { presentationPolicy_ = policy; }

    CursorArtworkSource artworkSource() const { return artworkSource_; }
    QWidget* content() const { return content_; }
    const std::optional<RemoteDisplayDescriptor>& display() const { return display_; }
    bool isPresenting() const { return presenting_; }

    /// What the remote side last said about its cursor.
    const RemoteCursorState& state() const { return state_; }
    /// The last pointer position, in remote desktop pixels.
    const std::optional<RemotePointerPosition>& position() const { return position_; }
    /// The catalog's arrow stands in while nobody has claimed the cursor.
    bool usesFallback() const { return usesFallback_; }

    /// Counted for the current binding; a new binding zeroes them.
    std::int64_t shapeUpdates() const { return shapeUpdates_; }
    std::int64_t positionUpdates() const { return positionUpdates_; }
    std::int64_t localMoves() const { return localMoves_; }
    /// `hidden` updates and `visibility(false)` updates.
    std::int64_t hideUpdates() const { return hideUpdates_; }
    /// Pictures installed into the cursor layer since creation; never reset.
    std::int64_t imageCreations() const { return imageCreations_; }

    /// Pixel size of the installed picture.
    const std::optional<RemotePixelSize>& artworkPixelSize() const { return artworkPixelSize_; }
    /// The backing scale in force when the picture was installed (0 before any).
    double artworkDisplayScale() const { return artworkDisplayScale_; }
    /// The catalog entry drawn instead of the remote bitmap, by its identifier.
    std::optional<std::string> localArtworkID() const;

    bool isCursorHidden() const;
    /// The cursor's frame inside the clip (lower-left origin).
    QRectF cursorFrame() const;
    /// The same frame in the overlay's coordinates (lower-left origin).
    QRectF cursorFrameInOverlay() const;
    /// Where the remote picture is shown in the overlay (lower-left origin).
    QRectF clipFrame() const;
    /// Points per cursor pixel.
    double cursorScale() const { return cursorScale_; }

    /// The pane that draws the cursor, above the content.
    const CursorOverlayView& overlay() const { return *overlay_; }

    /// Whether `context` is the one the cursor is bound to; nothing matches
    /// while it is bound to none.
    bool contextMatches(const RemoteInputContext& context) const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool applyShape(const RemoteCursorImage& bitmap, const RemoteInputContext& context);
    bool applyVisibility(bool isVisible, const RemoteInputContext& context);
    bool applyOwnership(RemoteCursorOwnership ownership, const RemoteInputContext& context);
    bool applyPosition(const RemotePointerPosition& position);
    bool applyFallbackArrow();
    bool applyHidden(const RemoteInputContext& context);
    /// The current backing scale raised to at least 1.
    double catalogScale() const;
    void installArtwork(const QImage& picture);
    void dropImage();
    bool cursorShouldShow() const;

    QWidget* content_;
    CursorOverlayView* overlay_;
    std::optional<RemoteDisplayDescriptor> display_;
    std::optional<RemoteCursorImage> image_;
    bool usesFallback_ = false;
    std::int64_t shapeUpdates_ = 0;
    std::int64_t positionUpdates_ = 0;
    std::int64_t localMoves_ = 0;
    std::int64_t hideUpdates_ = 0;
    CursorArtworkSource artworkSource_;
    std::optional<LocalCursorCatalog::Entry> localArtwork_;
    double artworkDisplayScale_ = 0;
    std::optional<RemotePixelSize> artworkPixelSize_;
    std::optional<RemotePixelSize> viewportPixels_;
    std::optional<double> cursorViewportScale_;
    double cursorScale_ = 1.0;
    bool presenting_ = false;
    RemoteCursorPresentationPolicy presentationPolicy_ = RemoteCursorPresentationPolicy::automatic;
    RemoteCursorState state_;
    std::optional<RemotePointerPosition> position_;
    std::int64_t imageCreations_ = 0;
};

}  // namespace vantely
