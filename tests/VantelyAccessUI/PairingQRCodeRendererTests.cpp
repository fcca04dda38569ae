/*
 * Tests the renderer that turns a pairing link into a QR code bitmap: which texts it refuses, how
 * large the bitmap is, which colours it holds and whether a scanner gets the text back. Helpers
 * build links of an exact byte length and read single pixels from the RGBA buffer. The last test
 * writes each bitmap to a temporary file for the zbarimg command, which must be installed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "VantelyAccessUI/PairingQRCodeRenderer.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using PairingQRCodeRendererPixel = std::array<std::uint8_t, 4>;

PairingQRCodeRendererPixel pairingQRCodeRendererPixel(const RasterImage& image, std::int64_t x, std::int64_t y) {
    // Rows lie one after another with four bytes a pixel: in an image 174 wide, pixel (24, 24)
    // starts at byte (24 * 174 + 24) * 4 = 16800. x and y must lie inside the image.
    const auto* pixel = image.pixels().data() + (y * image.width() + x) * 4;
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

constexpr PairingQRCodeRendererPixel pairingQRCodeRendererWhite{255, 255, 255, 255};

bool pairingQRCodeRendererIsDark(const PairingQRCodeRendererPixel& pixel) {
    const auto near = [](int value, int expected) { return std::abs(value - expected) <= 1; };
    return near(pixel[0], 9) && near(pixel[1], 26) && near(pixel[2], 51) && pixel[3] == 255;
}

// A link of `length` bytes, varied like a real one so the code is not one pattern repeated.
std::string pairingQRCodeRendererLink(std::size_t length) {
    std::string link = "https://link.example/join#";
    // 7 and 32 share no factor, so each of the 32 characters comes up once before the sequence
    // repeats: a, h, O, 1 and so on. The prefix is 26 bytes; for a shorter length the loop does
    // not run and resize cuts the prefix, so length 1 gives h.
    for (std::size_t index = 0; link.size() < length; ++index) link += "abcdefghijKLMNOPQRST0123456789-_"[index * 7 % 32];
    link.resize(length);
    return link;
}

// What a reader decodes from the bitmap, written as a binary pixmap.
std::string pairingQRCodeRendererScan(const RasterImage& image) {
    const testing::TemporaryDirectory folder;
    const auto path = folder.file("code.ppm");
    {
        // The inner block closes the stream, which writes out its buffer, before the scanner opens
        // the file.
        std::ofstream file(path, std::ios::binary);
        file << "P6\n" << image.width() << ' ' << image.height() << "\n255\n";
        // The pixmap format has three bytes a pixel, so alpha is left out.
        for (std::size_t index = 0; index < image.pixels().size(); index += 4)
            file.write(reinterpret_cast<const char*>(image.pixels().data() + index), 3);
    }
    auto result = testing::runProcess({"zbarimg", "--raw", "-q", path});
    EXPECT_EQ(result.exitCode, 0);
    // zbarimg ends the text with a newline that is not part of the code, so just one is removed.
    if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
}

TEST(PairingQRCodeRenderer, RefusesEmptyTextAndTextTheCodeCannotHold) {
    std::string twoByteCharacters;
    for (int index = 0; index < 1024; ++index) twoByteCharacters += "\xC3\xA9";
    // The last text has only 1025 characters, fewer than 1663, so its refusal shows that bytes are
    // what counts.
    const std::string cases[] = {
        "",
        pairingQRCodeRendererLink(1664),  // one more than a code at quartile correction holds
        pairingQRCodeRendererLink(2048),
        pairingQRCodeRendererLink(2049),
        twoByteCharacters + "\xC3\xA9",  // 1025 characters, 2050 bytes
    };
    for (const auto& text : cases) EXPECT_FALSE(PairingQRCodeRenderer::render(text)) << text.size() << " bytes";
}

TEST(PairingQRCodeRenderer, SizesTheBitmapBySixPixelsAModuleWithAFourModuleMargin) {
    struct Case {
        std::size_t bytes;
        std::int64_t modules;
    };
    // Version 1 (21 modules) holds 11 bytes at quartile, version 40 (177) 1663.
    for (const auto& item : {Case{1, 21}, Case{11, 21}, Case{12, 25}, Case{1663, 177}}) {
        // A module is 6 pixels and the margin adds 4 modules on each side: 21 modules give 6 * 29
        // = 174 pixels, 177 give 6 * 185 = 1110.
        const auto image = PairingQRCodeRenderer::render(pairingQRCodeRendererLink(item.bytes));
        ASSERT_TRUE(image) << item.bytes;
        EXPECT_EQ(image->width(), 6 * (item.modules + 8)) << item.bytes;
        EXPECT_EQ(image->height(), image->width());
        EXPECT_EQ(image->format(), RasterImage::PixelFormat::rgba8Straight);
    }
}

TEST(PairingQRCodeRenderer, TheSameTextGivesTheSameBitmapAndALongerLinkALargerOne) {
    const auto first = PairingQRCodeRenderer::render("https://link.example/join#a1");
    const auto again = PairingQRCodeRenderer::render("https://link.example/join#a1");
    const auto longer = PairingQRCodeRenderer::render(pairingQRCodeRendererLink(200));
    ASSERT_TRUE(first && again && longer);
    EXPECT_EQ(first->width(), again->width());
    EXPECT_EQ(first->pixels(), again->pixels());
    EXPECT_GT(longer->width(), first->width());
}

TEST(PairingQRCodeRenderer, PaintsOpaqueNavyModulesOnWhiteInsideAWhiteMargin) {
    const auto image = PairingQRCodeRenderer::render(pairingQRCodeRendererLink(300));
    ASSERT_TRUE(image);
    const std::int64_t side = image->width();
    std::int64_t dark = 0;
    for (std::int64_t y = 0; y < side; ++y) {
        for (std::int64_t x = 0; x < side; ++x) {
            const auto pixel = pairingQRCodeRendererPixel(*image, x, y);
            ASSERT_EQ(pixel[3], 255) << "no transparent pixel, at " << x << "," << y;
            const bool margin = x < 24 || y < 24 || x >= side - 24 || y >= side - 24;
            if (margin) {
                ASSERT_EQ(pixel, pairingQRCodeRendererWhite) << "margin at " << x << "," << y;
            } else if (pixel != pairingQRCodeRendererWhite) {
                ASSERT_TRUE(pairingQRCodeRendererIsDark(pixel)) << "at " << x << "," << y;
                ++dark;
            }
        }
    }
    // An all-white bitmap would pass the loop above, so at least one dark pixel is required.
    EXPECT_GT(dark, 0);
    // Modules are whole 6 × 6 squares: the finder pattern's corner starts at the margin.
    EXPECT_TRUE(pairingQRCodeRendererIsDark(pairingQRCodeRendererPixel(*image, 24, 24)));
    // The first module covers pixels 24 to 29; the next starts at 30, where the finder pattern has
    // its white ring.
    EXPECT_TRUE(pairingQRCodeRendererIsDark(pairingQRCodeRendererPixel(*image, 29, 29)));
    EXPECT_EQ(pairingQRCodeRendererPixel(*image, 30, 30), pairingQRCodeRendererWhite);
}

TEST(PairingQRCodeRenderer, AReaderGetsTheTextBack) {
    // One byte, the largest length that fits, and UTF-8 characters of two, three and four bytes.
    // The last literal is split before the e, which would otherwise be read as one more hex digit.
    const std::string cases[] = {
        "x",
        pairingQRCodeRendererLink(1663),
        "https://link.example/join#Gr\xC3\xBC\xC3\x9F" "e-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x9A\x80",
    };
    for (const auto& text : cases) {
        const auto image = PairingQRCodeRenderer::render(text);
        ASSERT_TRUE(image) << text.size() << " bytes";
        EXPECT_EQ(pairingQRCodeRendererScan(*image), text);
    }
}

}  // namespace
}  // namespace vantely
