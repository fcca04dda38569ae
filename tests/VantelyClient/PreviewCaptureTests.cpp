/*
 * Checks the judgement of whether a captured preview frame is entirely black, then the preview
 * value itself and the list of capture errors. Each black-frame row describes a small recipe of
 * fill colour and single-pixel edits, which blackFrameImage turns into a real image for the
 * detector. The preview must return what it was given yet print none of it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Core/RasterImage.hpp"
#include "VantelyClient/RemoteDesktopPreview.hpp"
#include "VantelyClient/RemotePreviewBlackFrame.hpp"
#include "VantelyClient/RemotePreviewCaptureError.hpp"

namespace vantely {
namespace {

using PreviewPixelFormat = RasterImage::PixelFormat;

// Coordinates count from 0. The value must be as long as one pixel of the row's format, since a
// longer one would run into the next pixel.
struct PreviewPixelEdit {
    std::int64_t x;
    std::int64_t y;
    Bytes value;
};

struct BlackFrameRow {
    const char* label;
    std::int64_t width;
    std::int64_t height;
    PreviewPixelFormat format;
    // Its length also serves as the bytes per pixel when edits are placed, so it must fit the
    // format: 4 for RGBA, 3 for RGB, 1 for grey.
    Bytes fill;  // every pixel's bytes
    std::vector<PreviewPixelEdit> edits;
    // Absent means the frame was not judged because of its size, which is a different answer from
    // false.
    std::optional<bool> black;
};

RasterImage blackFrameImage(const BlackFrameRow& row) {
    // One row, then the rows: a pixel at a time is slow in a sanitized build.
    Bytes firstRow;
    for (std::int64_t x = 0; x < row.width; ++x) append(firstRow, row.fill);
    Bytes pixels;
    pixels.reserve(firstRow.size() * static_cast<std::size_t>(row.height));
    for (std::int64_t y = 0; y < row.height; ++y) append(pixels, firstRow);
    // The offset is (y * width + x) * bytes per pixel. Pixel (2, 1) of a 3x2 RGB image lands at (3
    // + 2) * 3 = 15, the last 3 of its 18 bytes. An edit outside the image would write past the
    // buffer.
    for (const auto& edit : row.edits)
        std::copy(edit.value.begin(), edit.value.end(),
                  pixels.begin() + static_cast<std::ptrdiff_t>((edit.y * row.width + edit.x) * row.fill.size()));
    // Dereferenced without a check, so each row must describe an image that can be created,
    // including the rows with a width or height of 0 and no pixels.
    return *RasterImage::create(row.width, row.height, row.format, std::move(pixels));
}

TEST(PreviewBlackFrame, JudgesTheColourOfEveryPixelAndNeverAlpha) {
    const Bytes opaqueBlack{0, 0, 0, 255};
    const Bytes darkGrey{64, 64, 64, 255};
    // Colour is judged after multiplying by alpha and rounding: red 1 at alpha 127 is 127/255,
    // about 0.498, and becomes 0, while at alpha 128 it is about 0.502 and becomes 1. Sizes from 1
    // to 1280 on each side are judged, and 0 or 1281 on either side gives no answer. The grey
    // pixels at both ends of the last row catch a scan that samples or stops early.
    const BlackFrameRow rows[] = {
        {"1x1 opaque black", 1, 1, PreviewPixelFormat::rgba8Premultiplied, opaqueBlack, {}, true},
        {"1x1 red 1", 1, 1, PreviewPixelFormat::rgba8Premultiplied, {1, 0, 0, 255}, {}, false},
        {"1x1 green 1", 1, 1, PreviewPixelFormat::rgba8Premultiplied, {0, 1, 0, 255}, {}, false},
        {"1x1 blue 1", 1, 1, PreviewPixelFormat::rgba8Premultiplied, {0, 0, 1, 255}, {}, false},
        {"1280x720 opaque black", 1280, 720, PreviewPixelFormat::rgba8Premultiplied, opaqueBlack, {}, true},
        {"1280x720 black, dark grey last pixel of the last row",
         1280,
         720,
         PreviewPixelFormat::rgba8Premultiplied,
         opaqueBlack,
         {{1279, 719, darkGrey}},
         false},
        {"1280x720 black, dark grey first pixel of the last row",
         1280,
         720,
         PreviewPixelFormat::rgba8Premultiplied,
         opaqueBlack,
         {{0, 719, darkGrey}},
         false},
        {"1280x1280 black, the largest size judged", 1280, 1280, PreviewPixelFormat::rgb8, {0, 0, 0}, {}, true},
        {"1281x10 too wide", 1281, 10, PreviewPixelFormat::rgba8Premultiplied, opaqueBlack, {}, std::nullopt},
        {"10x1281 too tall", 10, 1281, PreviewPixelFormat::rgba8Premultiplied, opaqueBlack, {}, std::nullopt},
        {"0x0", 0, 0, PreviewPixelFormat::rgba8Premultiplied, opaqueBlack, {}, std::nullopt},
        {"0x10", 0, 10, PreviewPixelFormat::rgba8Premultiplied, opaqueBlack, {}, std::nullopt},
        {"10x0", 10, 0, PreviewPixelFormat::rgba8Premultiplied, opaqueBlack, {}, std::nullopt},
        {"fully transparent", 4, 4, PreviewPixelFormat::rgba8Premultiplied, {0, 0, 0, 0}, {}, true},
        {"straight red at alpha 0 premultiplies to black",
         4,
         4,
         PreviewPixelFormat::rgba8Straight,
         {255, 0, 0, 0},
         {},
         true},
        {"straight red 1 at alpha 127 rounds to black",
         1,
         1,
         PreviewPixelFormat::rgba8Straight,
         {1, 0, 0, 127},
         {},
         true},
        {"straight red 1 at alpha 128 rounds to red 1",
         1,
         1,
         PreviewPixelFormat::rgba8Straight,
         {1, 0, 0, 128},
         {},
         false},
        {"straight white at alpha 1 keeps some colour",
         1,
         1,
         PreviewPixelFormat::rgba8Straight,
         {255, 255, 255, 1},
         {},
         false},
        {"RGB black", 3, 2, PreviewPixelFormat::rgb8, {0, 0, 0}, {}, true},
        {"RGB with one blue 1 pixel", 3, 2, PreviewPixelFormat::rgb8, {0, 0, 0}, {{2, 1, {0, 0, 1}}}, false},
        {"grey 0", 3, 2, PreviewPixelFormat::gray8, {0}, {}, true},
        {"grey with one pixel at 1", 3, 2, PreviewPixelFormat::gray8, {0}, {{1, 1, {1}}}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RemotePreviewBlackFrame::detect(blackFrameImage(row)), row.black) << row.label;
}

TEST(PreviewDesktop, StoresWhatItIsGivenAndPrintsRedacted) {
    const RemoteInputContext context{{*UUID::parse("0B6A3F5E-2C1D-4E7F-8A9B-0C1D2E3F4A5B")}, 3, 17};
    // The extra 123 milliseconds would expose a time cut to whole seconds.
    const std::chrono::system_clock::time_point capturedAt{std::chrono::milliseconds(1'700'000'000'123)};
    // The bytes are not a complete picture, so the size has to come from the arguments and not
    // from decoding.
    const RemoteDesktopPreview preview(bytesOf("\xFF\xD8 jpeg"), 1280, 720, capturedAt, context);
    EXPECT_EQ(preview.data(), bytesOf("\xFF\xD8 jpeg"));
    EXPECT_EQ(preview.pixelWidth(), 1280);
    EXPECT_EQ(preview.pixelHeight(), 720);
    EXPECT_EQ(preview.capturedAt(), capturedAt);
    EXPECT_EQ(preview.context(), context);
    std::ostringstream printed;
    printed << preview;
    EXPECT_EQ(printed.str(), "RemoteDesktopPreview(redacted)");
    // The test framework prints values when a check fails, so that path has to stay redacted too.
    EXPECT_EQ(::testing::PrintToString(preview), "RemoteDesktopPreview(redacted)");
}

TEST(PreviewCaptureError, KeepsItsCasesInOrder) {
    const std::vector<std::string> names{"staleContext", "notReady", "unavailable", "blackFrame", "invalidSize",
                                         "tooLarge"};
    std::vector<std::string> declared;
    // Goes through every declared case in order, so adding, removing, renaming or moving one
    // breaks the comparison until the list above agrees.
    for (auto error : allCases<RemotePreviewCaptureError>()) declared.emplace_back(caseName(error));
    EXPECT_EQ(declared, names);
}

}  // namespace
}  // namespace vantely
