/*
 * Turns remote cursor updates and local moves into one picture and one frame in the overlay.
 * configure() binds a context first; apply() then hands each update to a handler that changes the
 * image, the state or the position. Changes of picture or state end in relayout(), which sizes the
 * clip and the cursor and goes on to updateCursorPosition(); plain moves call only the latter.
 * image_, localArtwork_ and the overlay's contents describe the same cursor, so they are replaced
 * or dropped together.
 */
#include "VantelyUI/Qt/CursorSurfaceHost.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

#include <QEvent>

#include "VantelyClient/RemoteDisplayTransform.hpp"
#include "VantelyUI/Qt/CursorBackingScale.hpp"
#include "VantelyUI/Qt/CursorImageConversion.hpp"
#include "VantelyUI/Qt/CursorOverlayView.hpp"

namespace vantely {

namespace {

// The catalog entry whose artwork stands in while nobody draws the cursor.
constexpr std::string_view cursorHostFallbackArrowID = "arrowcursor";
// The tip of the fallback arrow in its reference pixels.
constexpr std::int64_t cursorHostFallbackHotspot = 5;

// Built anew from the host's present size on each call, so no stored transform can go stale after
// a resize.
std::optional<RemoteDisplayTransform> cursorHostTransform(const RemoteDisplayDescriptor& display, const QWidget& host) {
    return RemoteDisplayTransform::create(display.visibleRegion(), host.width(), host.height());
}

// A state that names no cursor picture: no size, no hot spot.
RemoteCursorState cursorHostStateWithoutImage(std::optional<RemoteInputContext> context, std::uint64_t revision,
                                              RemoteCursorOwnership ownership, RemoteCursorVisibility visibility) {
    RemoteCursorState state;
    state.context = context;
    state.revision = revision;
    state.ownership = ownership;
    state.visibility = visibility;
    return state;
}

}  // namespace

CursorSurfaceHost::CursorSurfaceHost(QWidget* content, CursorArtworkSource artworkSource, QWidget* parent)
    : QWidget(parent), content_(content), overlay_(nullptr), artworkSource_(artworkSource) {
    content_->setParent(this);
    overlay_ = new CursorOverlayView(this);
    overlay_->raise();
    overlay_->cursor().hidden = true;
    setGeometry(0, 0, 0, 0);
}

CursorSurfaceHost::~CursorSurfaceHost() = default;

void CursorSurfaceHost::configure(std::optional<RemoteConnectionID> connection,
                                  std::optional<RemoteDisplayDescriptor> display, bool presenting) {
    std::optional<RemoteInputContext> context;
    if (connection && display) context = RemoteInputContext{*connection, display->id(), display->generation()};
    // The generation is deliberately not compared here. Without a connection, a display or an
    // earlier binding the result is false and everything is reset.
    const bool bindingStays = connection && state_.context && *connection == state_.context->connectionID &&
                              display && display_ && display->hasSameGeometry(*display_);
    if (bindingStays) {
        // Only the display generation can differ; the cursor stays as it is.
        state_.context = context;
        display_ = std::move(display);
        presenting_ = presenting_ || presenting;
    } else {
        // The picture and position belong to the old binding. The owner's settings
        // (viewportPixels_, cursorViewportScale_, presentationPolicy_) are not touched and carry
        // over.
        dropImage();
        position_.reset();
        usesFallback_ = false;
        shapeUpdates_ = positionUpdates_ = localMoves_ = hideUpdates_ = 0;
        state_ = cursorHostStateWithoutImage(context, 0, RemoteCursorOwnership::unknown,
                                             RemoteCursorVisibility::unknown);
        display_ = std::move(display);
        presenting_ = presenting;
    }
    relayout();
}

bool CursorSurfaceHost::apply(const RemoteCursorUpdate& update, const RemoteInputContext& context) {
    // The one context check for all kinds of update; applyPosition() and applyFallbackArrow() take
    // no context and rely on it.
    if (!contextMatches(context)) return false;
    return std::visit(
        [&](const auto& change) -> bool {
            using Change = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<Change, RemoteCursorUpdate::Shape>) {
                return applyShape(change.image, context);
            } else if constexpr (std::is_same_v<Change, RemoteCursorUpdate::Visibility>) {
                return applyVisibility(change.isVisible, context);
            } else if constexpr (std::is_same_v<Change, RemoteCursorUpdate::Ownership>) {
                return applyOwnership(change.ownership, context);
            } else if constexpr (std::is_same_v<Change, RemoteCursorUpdate::Position>) {
                return applyPosition(change.position);
            } else if constexpr (std::is_same_v<Change, RemoteCursorUpdate::FallbackArrow>) {
                return applyFallbackArrow();
            } else {
                // A further alternative in the variant stops the build here instead of being
                // handled as Hidden.
                static_assert(std::is_same_v<Change, RemoteCursorUpdate::Hidden>);
                return applyHidden(context);
            }
        },
        update.value);
}

bool CursorSurfaceHost::moveLocally(std::int64_t x, std::int64_t y, const RemoteInputContext& context) {
    if (!contextMatches(context)) return false;
    if (!display_ || !display_->isPointerMappingAvailable()) return false;
    // With region.x 100 and width 800, x from 100 to 899 is accepted; 900 - 100 = 800 is refused.
    // This is stricter than applyPosition(), which takes the whole desktop.
    const auto& region = display_->visibleRegion();
    // Both corners are checked first, so the differences cannot overflow.
    if (x < region.x || y < region.y || x - region.x >= region.size.width || y - region.y >= region.size.height)
        return false;
    position_ = RemotePointerPosition{x, y};
    ++localMoves_;
    updateCursorPosition();
    return true;
}

void CursorSurfaceHost::relayout() {
    // Only catalog artwork depends on the backing scale, so moving from a window at scale 1 to one
    // at 2 fetches a new picture. installArtwork() records the scale, which keeps the next layout
    // from asking again.
    if (localArtwork_) {
        const double effectiveScale = catalogScale();
        if (artworkDisplayScale_ != effectiveScale) {
            // Missing artwork keeps the installed picture; the next layout asks again.
            if (auto picture = LocalCursorCatalog::shared().image(*localArtwork_, effectiveScale))
                installArtwork(*picture);
        }
    }
    content_->setGeometry(rect());
    overlay_->setGeometry(rect());
    auto& cursor = overlay_->cursor();
    // Without a transform the cursor is only hidden; image_ and position_ stay, so a later layout
    // with a usable size can show it again.
    const auto transform = display_ ? cursorHostTransform(*display_, *this) : std::nullopt;
    if (!transform) {
        cursor.hidden = true;
        overlay_->update();
        return;
    }
    // The picture is centred, so its offset is the same from the top or the bottom.
    overlay_->clip().frame = QRectF(transform->x(), transform->y(), transform->width(), transform->height());
    // A window scale of 2 gives a lower bound of 0.5 points per cursor pixel; so does a 1920 pixel
    // viewport shown 960 points wide.
    const double windowScale = cursorWindowBackingScale(*this).value_or(1.0);
    const double smallestScale = viewportPixels_
                                     ? transform->width() / static_cast<double>(viewportPixels_->width)
                                     : 1.0 / std::max(windowScale, 1.0);
    // An explicit scale is inverted and skips the lower bound. Otherwise a desktop zoom of 0.25
    // with a bound of 0.5 gives 0.5, and a 32 pixel cursor is 16 points wide instead of 8.
    cursorScale_ = cursorViewportScale_ ? 1.0 / *cursorViewportScale_ : std::max(transform->scale(), smallestScale);
    // The size comes from the bitmap in image_, not from the installed picture, so finer catalog
    // artwork fills the same frame. It must be set before the cursor is placed, because placing
    // uses the frame's height.
    if (image_) {
        cursor.frame.setSize(QSizeF(cursorScale_ * static_cast<double>(image_->size().width),
                                    cursorScale_ * static_cast<double>(image_->size().height)));
    }
    updateCursorPosition();
}

void CursorSurfaceHost::updateCursorPosition() {
    auto& cursor = overlay_->cursor();
    // Hidden first, so each early return below leaves no cursor on screen. update() only schedules
    // the paint, which therefore sees the final frame and flag.
    cursor.hidden = true;
    overlay_->update();
    if (!cursorShouldShow()) return;
    const auto transform = cursorHostTransform(*display_, *this);
    // applyPosition() accepts points anywhere on the desktop, so the position may lie outside the
    // part that is shown.
    if (!transform || !transform->localPoint(position_->x, position_->y)) return;
    const auto& region = display_->visibleRegion();
    const double scale = transform->scale();
    const auto& hotspot = image_->hotspot();
    // The position follows the desktop zoom and the hot spot the cursor's own scale, which keeps
    // the tip on the pointed pixel when the two differ. With zoom 0.25, cursor scale 0.5, region.x
    // 100, position 500 and hot spot 5, x is 0.25 * 400 - 0.5 * 5 = 97.5.
    const double x = scale * static_cast<double>(position_->x - region.x) -
                     cursorScale_ * static_cast<double>(hotspot.x);
    const double top = scale * static_cast<double>(position_->y - region.y) -
                       cursorScale_ * static_cast<double>(hotspot.y);
    // Turns the distance from the top into the lower-left origin: clip height 300, top 97.5 and
    // cursor height 16 give 186.5. moveTo() keeps the size set by relayout().
    cursor.frame.moveTo(x, transform->height() - top - cursor.frame.height());
    cursor.hidden = false;
}

std::optional<std::string> CursorSurfaceHost::localArtworkID() const {
    if (!localArtwork_) return std::nullopt;
    return localArtwork_->id;
}

bool CursorSurfaceHost::isCursorHidden() const { return overlay_->cursor().hidden; }

QRectF CursorSurfaceHost::cursorFrame() const { return overlay_->cursor().frame; }

QRectF CursorSurfaceHost::cursorFrameInOverlay() const { return overlay_->frameInOverlay(cursorFrame()); }

QRectF CursorSurfaceHost::clipFrame() const { return overlay_->clip().frame; }

bool CursorSurfaceHost::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Each of these can change the window's backing scale or come when a native window first
    // exists, without any resize to trigger the layout.
    switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Show:
        case QEvent::ScreenChangeInternal:
            relayout();
            break;
        default:
            break;
    }
    return handled;
}

void CursorSurfaceHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool CursorSurfaceHost::contextMatches(const RemoteInputContext& context) const {
    return state_.context && *state_.context == context;
}

bool CursorSurfaceHost::applyShape(const RemoteCursorImage& bitmap, const RemoteInputContext& context) {
    ++shapeUpdates_;
    usesFallback_ = false;
    // The same bitmap already shown needs no catalog lookup. While the fallback arrow stands in,
    // ownership is unknown, so an equal bitmap still takes the full path.
    if (image_ && *image_ == bitmap && state_.ownership == RemoteCursorOwnership::surface &&
        state_.visibility == RemoteCursorVisibility::visible)
        return true;
    std::optional<LocalCursorCatalog::Entry> entry;
    std::optional<QImage> picture;
    if (artworkSource_ == CursorArtworkSource::local) {
        auto& catalog = LocalCursorCatalog::shared();
        if (auto match = catalog.entry(bitmap)) {
            // A recognised entry whose picture cannot be supplied leaves `entry` empty, and the
            // remote bitmap is drawn instead.
            picture = catalog.image(*match, catalogScale());
            if (picture) entry = std::move(match);
        }
    }
    if (!picture) picture = cursorPicture(bitmap);
    if (!picture) return false;
    image_ = bitmap;
    // Set before installArtwork(), which chooses the filter by it.
    localArtwork_ = std::move(entry);
    installArtwork(*picture);
    state_ = RemoteCursorState{.context = context,
                               .revision = state_.revision + 1,
                               .ownership = RemoteCursorOwnership::surface,
                               .visibility = RemoteCursorVisibility::visible,
                               .size = bitmap.size(),
                               .hotspot = bitmap.hotspot()};
    relayout();
    return true;
}

bool CursorSurfaceHost::applyVisibility(bool isVisible, const RemoteInputContext& context) {
    if (!isVisible) ++hideUpdates_;
    // Showing needs a picture: visibility(true) without an image aims at hidden. Hiding keeps
    // image_, so a later visibility(true) can show it again without a new shape.
    const auto target =
        isVisible && image_ ? RemoteCursorVisibility::visible : RemoteCursorVisibility::hidden;
    if (state_.visibility == target) return true;
    state_.context = context;
    ++state_.revision;
    state_.visibility = target;
    relayout();
    return true;
}

bool CursorSurfaceHost::applyOwnership(RemoteCursorOwnership ownership, const RemoteInputContext& context) {
    const bool wasFallback = usesFallback_;
    usesFallback_ = false;
    // A standing fallback arrow rules out the shortcut: an `unknown` ownership update changes
    // neither ownership nor visibility, yet must still take the arrow down.
    if (!wasFallback && state_.ownership == ownership && state_.visibility == RemoteCursorVisibility::unknown)
        return true;
    dropImage();
    state_ = cursorHostStateWithoutImage(context, state_.revision + 1, ownership, RemoteCursorVisibility::unknown);
    relayout();
    return true;
}

bool CursorSurfaceHost::applyPosition(const RemotePointerPosition& position) {
    if (!display_) return false;
    const auto& desktop = display_->desktopSize();
    // A desktop 1920 wide accepts x from 0 to 1919. Moves leave state_ and its revision alone.
    if (position.x < 0 || position.y < 0 || position.x >= desktop.width || position.y >= desktop.height)
        return false;
    position_ = position;
    ++positionUpdates_;
    updateCursorPosition();
    return true;
}

bool CursorSurfaceHost::applyFallbackArrow() {
    // The arrow is only for an unclaimed cursor that is not hidden; in other cases the update is
    // accepted without effect.
    if (state_.ownership != RemoteCursorOwnership::unknown || state_.visibility == RemoteCursorVisibility::hidden ||
        usesFallback_)
        return true;
    auto& catalog = LocalCursorCatalog::shared();
    const auto& entries = catalog.entries();
    const auto arrow = std::find_if(entries.begin(), entries.end(),
                                    [](const auto& entry) { return entry.id == cursorHostFallbackArrowID; });
    if (arrow == entries.end()) return false;
    // The reference pixels give image_ its size and hot spot, while the picture drawn is fetched
    // for the backing scale. Both are held in locals until all steps have succeeded, so a failure
    // leaves the present cursor untouched.
    auto pixels = catalog.referencePixels(*arrow);
    if (!pixels) return false;
    auto bitmap = RemoteCursorImage::create(arrow->width, arrow->height, cursorHostFallbackHotspot,
                                            cursorHostFallbackHotspot, std::move(*pixels));
    if (!bitmap) return false;
    auto picture = catalog.image(*arrow, catalogScale());
    if (!picture) return false;
    image_ = std::move(bitmap);
    localArtwork_ = *arrow;
    // state_ keeps ownership unknown, so this flag alone tells cursorShouldShow() that the arrow
    // may be drawn.
    usesFallback_ = true;
    installArtwork(*picture);
    relayout();
    return true;
}

bool CursorSurfaceHost::applyHidden(const RemoteInputContext& context) {
    ++hideUpdates_;
    usesFallback_ = false;
    if (state_.ownership == RemoteCursorOwnership::surface && state_.visibility == RemoteCursorVisibility::hidden)
        return true;
    // visibility(false) keeps the picture, but here it goes, so a later visibility(true) stays
    // hidden unless a new picture has come.
    dropImage();
    state_ = cursorHostStateWithoutImage(context, state_.revision + 1, RemoteCursorOwnership::surface,
                                         RemoteCursorVisibility::hidden);
    relayout();
    return true;
}

double CursorSurfaceHost::catalogScale() const { return std::max(cursorCurrentBackingScale(*this), 1.0); }

void CursorSurfaceHost::installArtwork(const QImage& picture) {
    auto& cursor = overlay_->cursor();
    cursor.contents = picture;
    cursor.filter = localArtwork_ ? CursorLayer::Filter::linear : CursorLayer::Filter::nearest;
    // Recorded for remote bitmaps too, though relayout() compares it only for catalog artwork.
    artworkDisplayScale_ = catalogScale();
    artworkPixelSize_ = RemotePixelSize{picture.width(), picture.height()};
    ++imageCreations_;
    overlay_->update();
}

// Leaves the hidden flag and the frame as they are; each caller goes on to relayout(), which
// settles them.
void CursorSurfaceHost::dropImage() {
    image_.reset();
    overlay_->cursor().contents = QImage();
    localArtwork_.reset();
    artworkPixelSize_.reset();
    overlay_->update();
}

bool CursorSurfaceHost::cursorShouldShow() const {
    if (!presenting_ || presentationPolicy_ != RemoteCursorPresentationPolicy::automatic) return false;
    const bool surfaceDraws = state_.ownership == RemoteCursorOwnership::surface &&
                              state_.visibility == RemoteCursorVisibility::visible;
    const bool fallbackDraws = state_.ownership == RemoteCursorOwnership::unknown && usesFallback_ &&
                               state_.visibility != RemoteCursorVisibility::hidden;
    if (!surfaceDraws && !fallbackDraws) return false;
    // updateCursorPosition() dereferences image_, position_ and display_ on the strength of this
    // test, so all three must stay in it.
    return image_ && position_ && display_ && display_->isPointerMappingAvailable();
}

}  // namespace vantely
