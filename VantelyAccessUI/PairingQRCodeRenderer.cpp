/*
 * Encodes a text as a QR matrix and rasterises it into a packed RGBA buffer, painting just the
 * dark modules over a white fill. Unsuitable text and a failed encoding both end in an empty
 * result before any pixel memory is allocated.
 */
#include "VantelyAccessUI/PairingQRCodeRenderer.hpp"

#include <utility>

#include "Platform/Core/Bytes.hpp"
#include "Platform/QR/QRCodeMatrix.hpp"

namespace vantely {

std::optional<RasterImage> PairingQRCodeRenderer::render(std::string_view text) {
    if (text.empty() || text.size() > longestText) return std::nullopt;
    const auto code = QRCodeMatrix::encode(text, QRErrorCorrection::quartile);
    if (!code) return std::nullopt;

    // The quiet zone counts twice, once per opposite edge: a code of 21 modules gives 29, so a
    // side of 174 pixels.
    const int modules = code->side() + 2 * quietZone;
    const auto side = static_cast<std::size_t>(modules) * scale;
    // White and opaque everywhere first: the quiet zone and the light modules.
    Bytes pixels(side * side * 4, 0xFF);
    for (int y = 0; y < code->side(); ++y) {
        for (int x = 0; x < code->side(); ++x) {
            if (!code->isDark(x, y)) continue;
            const auto left = static_cast<std::size_t>(x + quietZone) * scale;
            const auto top = static_cast<std::size_t>(y + quietZone) * scale;
            for (std::size_t row = top; row < top + scale; ++row) {
                for (std::size_t column = left; column < left + scale; ++column) {
                    std::uint8_t* pixel = pixels.data() + (row * side + column) * 4;
                    // The fourth byte, alpha, keeps the 0xFF of the fill, so dark modules stay
                    // opaque.
                    pixel[0] = darkRed;
                    pixel[1] = darkGreen;
                    pixel[2] = darkBlue;
                }
            }
        }
    }
    const auto extent = static_cast<std::int64_t>(side);
    return RasterImage::create(extent, extent, RasterImage::PixelFormat::rgba8Straight, std::move(pixels));
}

}  // namespace vantely
