#pragma once

#include <memory>

#include "Platform/Core/RasterImage.hpp"
#include "Platform/Core/UUID.hpp"

namespace vantely {

/// The QR code shown for one invitation, while the root window holds it.
struct QRPresentation {
    /// The share request of the invitation; also the sheet's identity.
    UUID id;
    /// The rendered code of the invitation link; the views convert it.
    std::shared_ptr<const RasterImage> image;

    /// Another image of the same invitation differs: the sheet shows it.
    friend bool operator==(const QRPresentation&, const QRPresentation&) = default;
};

}  // namespace vantely
