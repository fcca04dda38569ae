#pragma once

#include <cstdint>
#include <memory>

#include "VantelyClient/RemoteConnectionID.hpp"
#include "VantelyClient/RemoteDesktopClient.hpp"
#include "VantelyClient/RemoteDesktopPreview.hpp"
#include "VantelyClient/RemoteInputContext.hpp"

namespace vantely {

/// The presentation object of one session; a Qt type
/// (VantelyUI/Qt/RemoteDesktopSurface.hpp), named here so that the models
/// that drive an experience build without Qt.
class RemoteDesktopSurface;

/// A remote-desktop client that also owns the surface presenting its session.
/// Bound to the main executor, as the client is.
class RemoteDesktopExperience : public RemoteDesktopClient {
public:
    /// The surface that presents the session; the same one for the
    /// experience's whole life.
    virtual std::shared_ptr<RemoteDesktopSurface> surface() const = 0;

    /// Whether the desktop picture of `connectionID` is on screen.
    virtual bool isDesktopVisible(RemoteConnectionID connectionID) const = 0;

    /// A JPEG thumbnail of the current picture of `context`, at most
    /// `maxPixelSize` on its longer side. Throws
    /// `Failure<RemotePreviewCaptureError>`. `SurfaceBackedExperience` (Qt)
    /// asks the surface.
    virtual Async<RemoteDesktopPreview> capturePreview(RemoteInputContext context, std::int64_t maxPixelSize) = 0;

protected:
    RemoteDesktopExperience() = default;
};

}  // namespace vantely
