#pragma once

// What the cursor host's tests share: a binding to one connection and display,
// solid and catalogued cursor bitmaps, a host over a plain coloured content
// widget, and a snapshot of everything a refused call must leave alone.

#include <gtest/gtest.h>

#include <QColor>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VantelyUI/Qt/CursorSurfaceHost.hpp"
#include "VantelyUI/Qt/LocalCursorCatalog.hpp"

namespace vantely::testing {

inline RemoteConnectionID cursorTestConnection(std::uint8_t tag) {
    UUID::Storage bytes{};
    bytes[15] = tag;
    return RemoteConnectionID{UUID(bytes)};
}

/// Display 1 showing `region` of a 1920 × 1080 desktop unless told otherwise.
inline RemoteDisplayDescriptor cursorTestDisplay(RemotePixelRegion region = {0, 0, {1920, 1080}},
                                                 std::uint64_t generation = 1, bool pointerMapping = true,
                                                 RemotePixelSize desktop = {1920, 1080}) {
    return *RemoteDisplayDescriptor::create(1, generation, desktop, region, pointerMapping);
}

/// A cursor bitmap of one colour (premultiplied, opaque by default).
inline RemoteCursorImage solidCursorBitmap(std::int64_t width, std::int64_t height, std::int64_t hotspotX,
                                           std::int64_t hotspotY, std::array<std::uint8_t, 4> rgba = {220, 20, 20, 255}) {
    Bytes pixels;
    for (std::int64_t index = 0; index < width * height; ++index) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return *RemoteCursorImage::create(width, height, hotspotX, hotspotY, std::move(pixels));
}

/// The catalog's fallback arrow entry.
inline LocalCursorCatalog::Entry catalogArrowEntry() {
    const auto& entries = LocalCursorCatalog::shared().entries();
    const auto arrow =
        std::find_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.id == "arrowcursor"; });
    EXPECT_NE(arrow, entries.end()) << "the interface bundle lists no arrowcursor";
    return arrow == entries.end() ? LocalCursorCatalog::Entry{} : *arrow;
}

/// A remote bitmap the catalog recognises: the arrow's reference pixels.
inline RemoteCursorImage catalogArrowBitmap(std::int64_t hotspotX = 5, std::int64_t hotspotY = 5) {
    const auto entry = catalogArrowEntry();
    auto pixels = LocalCursorCatalog::shared().referencePixels(entry);
    EXPECT_TRUE(pixels.has_value());
    auto bitmap = RemoteCursorImage::create(entry.width, entry.height, hotspotX, hotspotY, pixels.value_or(Bytes{}));
    EXPECT_TRUE(bitmap.has_value());
    return bitmap.value_or(solidCursorBitmap(1, 1, 0, 0));
}

/// A shown host of `size` points (so it has a window and a backing scale)
/// over an opaque content widget of `colour`, bound to no connection yet.
struct CursorHostRig {
    explicit CursorHostRig(CursorArtworkSource source = CursorArtworkSource::remote, QSize size = {960, 540},
                           QColor colour = QColor(30, 60, 200)) {
        auto* content = new QWidget;
        content->setAutoFillBackground(true);
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, colour);
        content->setPalette(palette);
        host = std::make_unique<CursorSurfaceHost>(content, source);
        host->resize(size);
        host->show();
    }

    RemoteInputContext context() const { return {connection, display.id(), display.generation()}; }

    /// Binds the host to `connection` and `display`, presenting.
    void bind() { host->configure(connection, display, true); }

    bool apply(const RemoteCursorUpdate& update) { return host->apply(update, context()); }

    RemoteConnectionID connection = cursorTestConnection(1);
    RemoteDisplayDescriptor display = cursorTestDisplay();
    std::unique_ptr<CursorSurfaceHost> host;
};

/// Everything of a host that a refused call leaves as it was.
struct CursorHostSnapshot {
    RemoteCursorState state;
    std::optional<RemotePointerPosition> position;
    bool usesFallback = false;
    std::array<std::int64_t, 5> counters{};
    std::optional<RemotePixelSize> artworkPixelSize;
    std::optional<std::string> localArtworkID;
    bool hidden = true;
    QRectF frame;

    explicit CursorHostSnapshot(const CursorSurfaceHost& host)
        : state(host.state()),
          position(host.position()),
          usesFallback(host.usesFallback()),
          counters{host.shapeUpdates(), host.positionUpdates(), host.localMoves(), host.hideUpdates(),
                   host.imageCreations()},
          artworkPixelSize(host.artworkPixelSize()),
          localArtworkID(host.localArtworkID()),
          hidden(host.isCursorHidden()),
          frame(host.cursorFrame()) {}

    friend bool operator==(const CursorHostSnapshot&, const CursorHostSnapshot&) = default;
};

/// One worked example of cursor geometry: a shown host of `hostSize` points
/// with a 1920 × 1080 desktop region, a bitmap at `position`, and where the
/// clip and the cursor end up (lower-left origin).
struct CursorGeometryCase {
    std::string name;
    QSize hostSize;
    RemotePixelRegion region;
    std::optional<RemotePixelSize> viewportPixels;
    std::optional<double> cursorViewportScale;
    RemotePixelSize bitmapSize;
    RemotePointerPosition hotspot;
    RemotePointerPosition position;
    QRectF clipFrame;
    double cursorScale;
    QRectF cursorFrame;
};

inline void expectCursorGeometry(const CursorGeometryCase& row) {
    CursorHostRig rig(CursorArtworkSource::remote, row.hostSize);
    rig.display = cursorTestDisplay(row.region);
    rig.host->setViewportPixels(row.viewportPixels);
    rig.host->setCursorViewportScale(row.cursorViewportScale);
    rig.bind();
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::shape(solidCursorBitmap(row.bitmapSize.width, row.bitmapSize.height,
                                                                      row.hotspot.x, row.hotspot.y))));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position(row.position)));
    EXPECT_EQ(rig.host->clipFrame(), row.clipFrame);
    EXPECT_DOUBLE_EQ(rig.host->cursorScale(), row.cursorScale);
    EXPECT_EQ(rig.host->cursorFrame(), row.cursorFrame);
    EXPECT_EQ(rig.host->cursorFrameInOverlay(), row.cursorFrame.translated(row.clipFrame.topLeft()));
    EXPECT_FALSE(rig.host->isCursorHidden());
}

}  // namespace vantely::testing
