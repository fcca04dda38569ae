#pragma once

#include <cstdint>
#include <memory>

#include "VantelyClient/RemoteDesktopPreview.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyUI/Qt/RemoteDesktopSurface.hpp"
#include "VantelyUI/RemoteDesktopExperience.hpp"

namespace vantely {

/// An experience whose surface is a RemoteDesktopSurface it holds for its
/// whole life, made at construction or handed in. A preview is whatever the
/// surface captures.
class SurfaceBackedExperience : public RemoteDesktopExperience {
public:
    std::shared_ptr<RemoteDesktopSurface> surface() const override { return surface_; }

    /// The surface's capture of `context`, its outcome unchanged; runs on
    /// the main executor and keeps the surface alive while it does.
    Async<RemoteDesktopPreview> capturePreview(RemoteInputContext context, std::int64_t maxPixelSize) override;

protected:
    /// Holds `surface`; a null one is replaced by a surface of an empty
    /// picture, so there always is one.
    explicit SurfaceBackedExperience(std::shared_ptr<RemoteDesktopSurface> surface);
    /// Makes the surface around `desktopView`.
    SurfaceBackedExperience(QWidget* desktopView, CursorArtworkSource artworkSource,
                            RemoteDesktopSurface::CaptureViewportChanged captureViewportChanged = {});

private:
    std::shared_ptr<RemoteDesktopSurface> surface_;
};

}  // namespace vantely
