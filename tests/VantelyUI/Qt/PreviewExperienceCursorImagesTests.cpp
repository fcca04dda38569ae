/*
 * Checks the built-in preview cursor bitmaps. A parameterised test looks each bitmap up in the
 * local cursor catalog and demands identical pixels, since a recognised remote cursor depends on
 * that match. A second test reads single pixels to pin the outlines, so a shape that moved in both
 * places alike is still noticed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "VantelyUI/Qt/LocalCursorCatalog.hpp"
#include "VantelyUI/Qt/PreviewCursorImages.hpp"

namespace vantely {
namespace {

struct PreviewCursorImageRow {
    PreviewCursorVariant variant;
    const char* catalogID;
    RemotePointerPosition hotspot;
};

class PreviewCursorImages : public ::testing::TestWithParam<PreviewCursorImageRow> {};

TEST_P(PreviewCursorImages, AreTheCatalogsShippedReferencesByteForByte) {
    const auto image = previewCursorImage(GetParam().variant);
    EXPECT_EQ(image.size(), (RemotePixelSize{16, 24}));
    EXPECT_EQ(image.hotspot(), GetParam().hotspot);

    const auto entry = LocalCursorCatalog::shared().entry(image);
    ASSERT_TRUE(entry) << "the catalog does not recognise the bitmap";
    EXPECT_EQ(entry->id, GetParam().catalogID);
    // Wrapped in an optional because referencePixels may have none to give; an absent reference
    // then fails the comparison.
    EXPECT_EQ(LocalCursorCatalog::shared().referencePixels(*entry), std::optional(image.pixels()));
}

// The last argument names each case after its variant. GoogleTest needs these names to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, PreviewCursorImages,
                         ::testing::Values(PreviewCursorImageRow{PreviewCursorVariant::arrow, "previewarrow", {0, 0}},
                                           PreviewCursorImageRow{PreviewCursorVariant::iBeam, "previewibeam", {7, 11}},
                                           PreviewCursorImageRow{
                                               PreviewCursorVariant::diamond, "previewdiamond", {7, 11}}),
                         [](const auto& info) { return std::string(caseName(info.param.variant)); });

TEST(PreviewCursorImagesShapes, TheArrowsTipAndTheDiamondsColourSitWhereDrawn) {
    const auto pixelAt = [](const RemoteCursorImage& image, int row, int column) {
        // Rows are stored top down, 16 pixels wide with 4 bytes each. Row 17, column 8 starts at
        // (17 * 16 + 8) * 4 = 1120. The last valid pixel is row 23, column 15, at 1532.
        const auto offset = static_cast<std::size_t>((row * 16 + column) * 4);
        return std::array{image.pixels()[offset], image.pixels()[offset + 1], image.pixels()[offset + 2],
                          image.pixels()[offset + 3]};
    };
    using Pixel = std::array<std::uint8_t, 4>;
    const auto arrow = previewCursorImage(PreviewCursorVariant::arrow);
    EXPECT_EQ(pixelAt(arrow, 0, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(arrow, 17, 8), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(arrow, 17, 9), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(arrow, 18, 0), (Pixel{0, 0, 0, 0}));
    const auto diamond = previewCursorImage(PreviewCursorVariant::diamond);
    // The diamond's hotspot is {7, 11}, x first, while pixelAt takes the row first, hence 11, 7.
    // Its colour reaches column 13 in this row and stops before 14.
    EXPECT_EQ(pixelAt(diamond, 11, 7), (Pixel{40, 180, 255, 255}));
    EXPECT_EQ(pixelAt(diamond, 11, 13), (Pixel{40, 180, 255, 255}));
    EXPECT_EQ(pixelAt(diamond, 11, 14), (Pixel{0, 0, 0, 0}));
    const auto iBeam = previewCursorImage(PreviewCursorVariant::iBeam);
    EXPECT_EQ(pixelAt(iBeam, 2, 3), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(iBeam, 3, 3), (Pixel{0, 0, 0, 0}));
    // Row 23 is the bitmap's last, so the stem runs to the bottom edge.
    EXPECT_EQ(pixelAt(iBeam, 23, 7), (Pixel{255, 255, 255, 255}));
}

}  // namespace
}  // namespace vantely
