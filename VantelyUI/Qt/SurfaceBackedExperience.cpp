/*
 * Holds one surface and forwards preview captures to it.
 */
#include "VantelyUI/Qt/SurfaceBackedExperience.hpp"

#include <utility>

namespace vantely {

// The null test is evaluated before the move, so a surface handed in is moved from only once known
// to exist.
SurfaceBackedExperience::SurfaceBackedExperience(std::shared_ptr<RemoteDesktopSurface> surface)
    : surface_(surface ? std::move(surface)
                       : std::make_shared<RemoteDesktopSurface>(nullptr, CursorArtworkSource::remote)) {}

SurfaceBackedExperience::SurfaceBackedExperience(QWidget* desktopView, CursorArtworkSource artworkSource,
                                                 RemoteDesktopSurface::CaptureViewportChanged captureViewportChanged)
    : surface_(std::make_shared<RemoteDesktopSurface>(desktopView, artworkSource, std::move(captureViewportChanged))) {}

RemoteDesktopClient::Async<RemoteDesktopPreview> SurfaceBackedExperience::capturePreview(RemoteInputContext context,
                                                                                         std::int64_t maxPixelSize) {
    // This copy lives in the coroutine's frame, so the surface lasts until the capture ends, even
    // if this experience is destroyed while it is suspended.
    const auto surface = surface_;
    auto capture = surface->capturePreview(context, maxPixelSize);
    co_return co_await std::move(capture);
}

}  // namespace vantely
