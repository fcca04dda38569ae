/*
 * Renders a link as a QR code and moves the picture into shared, constant storage, or answers
 * null.
 */
#include "VantelyLinkUI/LinkQRCode.hpp"

#include <utility>

#include "VantelyAccessUI/PairingQRCodeRenderer.hpp"

namespace vantely {

std::shared_ptr<const RasterImage> linkQRCode(std::string_view link) {
    auto image = PairingQRCodeRenderer::render(link);
    if (!image) return nullptr;
    return std::make_shared<const RasterImage>(std::move(*image));
}

}  // namespace vantely
