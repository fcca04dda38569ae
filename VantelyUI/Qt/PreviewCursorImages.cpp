#include "VantelyUI/Qt/PreviewCursorImages.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace vantely {

namespace {

constexpr int previewCursorWidth = 16;
constexpr int previewCursorHeight = 24;

/// Which pixels a variant fills, with what colour, and its hot spot.
struct PreviewCursorRule {
    bool (*filled)(int row, int column);
    std::array<std::uint8_t, 4> colour;
    RemotePointerPosition hotspot;
};

constexpr std::array<std::uint8_t, 4> previewCursorWhite{255, 255, 255, 255};

PreviewCursorRule previewCursorRule(PreviewCursorVariant variant) {
    switch (variant) {
    case PreviewCursorVariant::iBeam:
        return {
            [](int row, int column) { return column == 7 || ((row == 2 || row == 21) && column >= 3 && column <= 11); },
            previewCursorWhite,
            {7, 11}};
    case PreviewCursorVariant::diamond:
        return {[](int row, int column) { return std::abs(column - 7) + std::abs(row - 11) < 7; },
                {40, 180, 255, 255},
                {7, 11}};
    case PreviewCursorVariant::arrow: break;
    }
    // A right triangle widening downwards from its tip; also what a value
    // outside the enumeration draws.
    return {[](int row, int column) { return row <= 17 && column <= row / 2; }, previewCursorWhite, {0, 0}};
}

}  // namespace

RemoteCursorImage previewCursorImage(PreviewCursorVariant variant) {
    const auto rule = previewCursorRule(variant);
    Bytes pixels(previewCursorWidth * previewCursorHeight * 4, 0);
    for (int row = 0; row < previewCursorHeight; ++row) {
        for (int column = 0; column < previewCursorWidth; ++column) {
            if (rule.filled(row, column))
                std::copy(rule.colour.begin(), rule.colour.end(),
                          pixels.begin() + (row * previewCursorWidth + column) * 4);
        }
    }
    // The sides, hot spots and byte count above always satisfy the bitmap rules.
    return *RemoteCursorImage::create(previewCursorWidth, previewCursorHeight, rule.hotspot.x, rule.hotspot.y,
                                      std::move(pixels));
}

}  // namespace vantely
