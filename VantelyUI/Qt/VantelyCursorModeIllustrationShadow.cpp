/*
 * Turns a picture's opacity into a soft, single-coloured shadow. The alpha channel is copied into
 * an array of floats from 0 to 1, blurred along the rows and then along the columns, and written
 * out as the opacity of one colour. Splitting the Gaussian into two one-dimensional passes gives
 * the same result as a square kernel for far fewer multiplications. A null picture comes back as a
 * null image before any pixels are touched.
 */
#include "VantelyUI/Qt/VantelyCursorModeIllustrationShadow.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantely {
namespace {

// Kernels wider than this many pixels each side add nothing one can see.
constexpr int cursorModeShadowLargestReach = 64;

// Samples a Gaussian out to three standard deviations and divides by the total, so the weights add
// up to 1 and blurring keeps the overall density. A sigma of 6 pixels gives a reach of 18 and 37
// weights; a sigma of 30 would reach 90 but is cut to 64, giving 129.
std::vector<float> cursorModeShadowKernel(double sigma) {
    const int reach = std::min(static_cast<int>(std::ceil(3 * sigma)), cursorModeShadowLargestReach);
    std::vector<float> kernel(static_cast<std::size_t>(2 * reach + 1));
    float total = 0;
    for (int offset = -reach; offset <= reach; ++offset) {
        const auto weight = static_cast<float>(std::exp(-(offset * offset) / (2 * sigma * sigma)));
        kernel[static_cast<std::size_t>(offset + reach)] = weight;
        total += weight;
    }
    for (auto& weight : kernel) weight /= total;
    return kernel;
}

// One pass of the separable blur over `from`, `count` lines of `length`
// values, `stride` apart along a line and `step` apart between lines.
void cursorModeShadowPass(const std::vector<float>& from, std::vector<float>& to, const std::vector<float>& kernel,
                          int length, int count, int stride, int step) {
    const int reach = static_cast<int>(kernel.size() / 2);
    for (int line = 0; line < count; ++line) {
        for (int at = 0; at < length; ++at) {
            float sum = 0;
            // The range is trimmed to the line, so values beyond its ends count as zero and the
            // weights are not rescaled there.
            for (int offset = std::max(-reach, -at); offset <= std::min(reach, length - 1 - at); ++offset) {
                sum += kernel[static_cast<std::size_t>(offset + reach)] *
                       from[static_cast<std::size_t>(line * step + (at + offset) * stride)];
            }
            to[static_cast<std::size_t>(line * step + at * stride)] = sum;
        }
    }
}

}  // namespace

QImage cursorModeShadow(const QImage& picture, double radius, const QColor& colour) {
    if (picture.isNull()) {
        return {};
    }
    const auto source = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = source.width();
    const int height = source.height();
    std::vector<float> coverage(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            coverage[static_cast<std::size_t>(y * width + x)] = static_cast<float>(qAlpha(line[x])) / 255.0f;
        }
    }
    const double sigma = radius * picture.devicePixelRatio();
    if (std::isfinite(sigma) && sigma > 0) {
        const auto kernel = cursorModeShadowKernel(sigma);
        std::vector<float> across(coverage.size());
        // Rows first, with neighbours 1 apart, then columns, with neighbours one width apart. Each
        // pass needs its input intact while it writes, hence the second array; the result ends up
        // back in coverage.
        cursorModeShadowPass(coverage, across, kernel, width, height, 1, width);
        cursorModeShadowPass(across, coverage, kernel, height, width, width, 1);
    }
    QImage shadow(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            QColor pixel = colour;
            pixel.setAlphaF(colour.alphaF() *
                            std::clamp(coverage[static_cast<std::size_t>(y * width + x)], 0.0f, 1.0f));
            line[x] = qPremultiply(pixel.rgba());
        }
    }
    shadow.setDevicePixelRatio(picture.devicePixelRatio());
    return shadow;
}

}  // namespace vantely
