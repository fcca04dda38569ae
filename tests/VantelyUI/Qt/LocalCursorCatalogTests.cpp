/*
 * Exercises the local cursor catalog against manifests and artwork written to a temporary bundle
 * folder, then against the shipped bundle. The fixture's helpers build the JSON and the files, and
 * a test then creates a catalog and asks it for images, fingerprint matches or reference pixels.
 * The cases cover the choice of artwork by scale, caching of good images but not of failures, and
 * input that must give nothing. The last test also draws the shipped cursors onto one sheet and
 * saves it.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "Platform/Crypto/Hashing.hpp"
#include "VantelyUI/Qt/LocalCursorCatalog.hpp"
#include "tests/support/QtTestApplication.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

// A bundle folder of our own: the manifest at the top, the files in cursors/.
class LocalCursorCatalogFolder : public ::testing::Test {
protected:
    // The folder member is already built when this body runs, and writePNG() and writeFile() need
    // cursors/ to exist.
    LocalCursorCatalogFolder() { std::filesystem::create_directory(cursors()); }

    std::filesystem::path cursors() const { return std::filesystem::path(folder_.path()) / "cursors"; }

    void writeManifest(const std::string& text) const { folder_.write("mac-cursor-catalog.json", text); }

    // The fill is half transparent, so the pixels really differ between straight and premultiplied
    // alpha. A failed ASSERT here leaves only this helper, not the calling test.
    void writePNG(const std::string& name, int width, int height) const {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(QColor(40, 180, 255, 128));
        ASSERT_TRUE(image.save(QString::fromStdString((cursors() / name).string()), "PNG"));
    }

    // Binary mode keeps bytes such as "\r\n" as given on every platform.
    void writeFile(const std::string& name, const std::string& contents) const {
        std::ofstream(cursors() / name, std::ios::binary) << contents;
    }

    // Builds a new catalog on each call, so write the manifest first. A later call picks up a
    // changed manifest.
    LocalCursorCatalog catalog() const { return LocalCursorCatalog(InterfaceBundle(folder_.path())); }

    // One 16 × 24 cursor with 1x and 2x artwork (sizes as given), listed in
    // the order given.
    static std::string oneCursorManifest(const std::string& representations, const std::string& fingerprint = "") {
        // With no fingerprint the list becomes [] rather than [""], and empty representations
        // likewise give an empty list.
        return R"({"format": 1, "entries": [{"id": "cursor", "width": 16, "height": 24, "reference": "cursor.rgba",
                   "fingerprints": [)" +
               (fingerprint.empty() ? std::string() : "\"" + fingerprint + "\"") + R"(], "representations": [)" +
               representations + "]}]}";
    }

    // Names go into the JSON unescaped, so they must hold no quotes or backslashes. The scale 2 is
    // written as 2.000000, which is still a valid number.
    static std::string representation(const std::string& file, int width, int height, double scale) {
        return R"({"file": ")" + file + R"(", "width": )" + std::to_string(width) + R"(, "height": )" +
               std::to_string(height) + R"(, "scale": )" + std::to_string(scale) + "}";
    }

private:
    testing::TemporaryDirectory folder_;
};

TEST_F(LocalCursorCatalogFolder, ImagesAreDecodedForTheScaleAndCheckedForSize) {
    writePNG("one.png", 16, 24);
    writePNG("two.png", 32, 48);
    // The 2x artwork is listed first, so picking by position would give the wrong file.
    writeManifest(oneCursorManifest(representation("two.png", 32, 48, 2) + "," + representation("one.png", 16, 24, 1)));
    // The local variable hides the method of the same name, hence this->.
    auto catalog = this->catalog();
    ASSERT_EQ(catalog.entries().size(), 1u);
    const auto& entry = catalog.entries().front();
    // The smallest artwork that reaches the scale is expected, or else the largest: 1.5 takes the
    // 32-pixel file, and so does 3. The first pair is spelled out so that the type of the others
    // can be deduced.
    for (const auto& [scale, width] : {std::pair{0.5, 16}, {1.0, 16}, {1.5, 32}, {2.0, 32}, {3.0, 32}}) {
        const auto image = catalog.image(entry, scale);
        ASSERT_TRUE(image) << scale;
        EXPECT_EQ(image->width(), width) << scale;
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
    }
}

TEST_F(LocalCursorCatalogFolder, ACachedImageIsServedAfterItsFileIsGone) {
    writePNG("one.png", 16, 24);
    writeManifest(oneCursorManifest(representation("one.png", 16, 24, 1)));
    auto catalog = this->catalog();
    const auto first = catalog.image(catalog.entries().front(), 1);
    ASSERT_TRUE(first);
    // With the file gone, only a remembered image can answer the second call.
    std::filesystem::remove(cursors() / "one.png");
    const auto second = catalog.image(catalog.entries().front(), 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
}

TEST_F(LocalCursorCatalogFolder, AWrongDecodedSizeIsNeverCached) {
    // One row short of the 24 that the manifest declares.
    writePNG("one.png", 16, 23);
    writeManifest(oneCursorManifest(representation("one.png", 16, 24, 1)));
    auto catalog = this->catalog();
    const auto entry = catalog.entries().front();
    EXPECT_FALSE(catalog.image(entry, 1));
    // Asked twice, because a wrongly cached image would show up on the second call.
    EXPECT_FALSE(catalog.image(entry, 1));
    // Nothing was remembered: the corrected file is read afresh.
    writePNG("one.png", 16, 24);
    EXPECT_TRUE(catalog.image(entry, 1));
}

struct LocalCursorArtworkFailureCase {
    const char* label;
    std::string contents;  // of "one.png"; empty: no file
};

// Uses WithParamInterface because the fixture already derives from Test; TestWithParam would bring
// in a second copy of that base.
class LocalCursorCatalogArtworkFailure : public LocalCursorCatalogFolder,
                                         public ::testing::WithParamInterface<LocalCursorArtworkFailureCase> {};

TEST_P(LocalCursorCatalogArtworkFailure, GivesNoImageAndRetriesLater) {
    if (!GetParam().contents.empty()) writeFile("one.png", GetParam().contents);
    writeManifest(oneCursorManifest(representation("one.png", 16, 24, 1)));
    auto catalog = this->catalog();
    EXPECT_FALSE(catalog.image(catalog.entries().front(), 1));
    // Replaces the bad file under the same name while the catalog lives on, so a remembered
    // failure would show here.
    writePNG("one.png", 16, 24);
    EXPECT_TRUE(catalog.image(catalog.entries().front(), 1));
}

INSTANTIATE_TEST_SUITE_P(Table, LocalCursorCatalogArtworkFailure,
                         ::testing::Values(LocalCursorArtworkFailureCase{"missing", ""},
                                           LocalCursorArtworkFailureCase{"notAnImage", "not an image"},
                                           LocalCursorArtworkFailureCase{"truncatedPNG", "\x89PNG\r\n\x1a\n"},
                                           // Over the bound: never handed to the decoder.
                                           LocalCursorArtworkFailureCase{"tooLarge",
                                                                         std::string(4 * 1024 * 1024 + 1, 'x')}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(LocalCursorCatalogFolder, NamesThatLeaveTheFolderAndEntriesWithoutArtworkGiveNothing) {
    writePNG("one.png", 16, 24);
    // The path leads back to a real file of the right size, so the name alone is the reason for
    // refusal.
    writeManifest(oneCursorManifest(representation("../cursors/one.png", 16, 24, 1)));
    auto catalog = this->catalog();
    EXPECT_FALSE(catalog.image(catalog.entries().front(), 1));
    EXPECT_FALSE(catalog.image(LocalCursorCatalog::Entry{}, 1));
}

TEST_F(LocalCursorCatalogFolder, RemoteBitmapsAreMatchedByFingerprint) {
    Bytes pixels(16 * 24 * 4, 0x7f);
    const auto image = RemoteCursorImage::create(16, 24, 0, 0, pixels);
    // The fingerprint is the hex SHA-256 of the raw pixels, 16 × 24 × 4 = 1536 bytes.
    writeManifest(oneCursorManifest("", hexEncode(crypto::sha256(pixels))));
    const auto catalog = this->catalog();
    const auto entry = catalog.entry(*image);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, "cursor");
    // One changed byte gives another digest, so there is no near match.
    pixels[0] = 0;
    EXPECT_FALSE(catalog.entry(*RemoteCursorImage::create(16, 24, 0, 0, pixels)));
}

TEST_F(LocalCursorCatalogFolder, AMissingOrUnusableManifestIsAnEmptyCatalog) {
    EXPECT_TRUE(catalog().entries().empty());
    // The entry has the same fields as a usable one; what differs is format 2 instead of 1.
    writeManifest(R"({"format": 2, "entries": [{"id": "a", "width": 1, "height": 1, "reference": "a",
                     "fingerprints": [], "representations": []}]})");
    EXPECT_TRUE(catalog().entries().empty());
}

TEST_F(LocalCursorCatalogFolder, ReferencePixelsAreReadUpToOneByteMoreThanTheBitmap) {
    writeManifest(oneCursorManifest(""));
    const auto catalog = this->catalog();
    const auto& entry = catalog.entries().front();
    EXPECT_FALSE(catalog.referencePixels(entry));
    writeFile("cursor.rgba", std::string(16 * 24 * 4, 'p'));
    EXPECT_EQ(catalog.referencePixels(entry)->size(), 16u * 24u * 4u);
    writeFile("cursor.rgba", std::string(16 * 24 * 4 + 100, 'p'));
    // The file holds 1636 bytes but 1537 come back: enough to show that it is too long without
    // reading it all.
    EXPECT_EQ(catalog.referencePixels(entry)->size(), 16u * 24u * 4u + 1u);
    auto huge = entry;
    // The size would be 2^30 × 24 × 4 bytes, about 103 billion, which overflows 32-bit arithmetic.
    // The result must be empty although the file exists.
    huge.width = 1 << 30;
    EXPECT_FALSE(catalog.referencePixels(huge));
}

TEST(LocalCursorCatalogShared, TheShippedCatalogGivesTheHostItsArrow) {
    auto& catalog = LocalCursorCatalog::shared();
    EXPECT_EQ(&catalog, &LocalCursorCatalog::shared());
    const auto& entries = catalog.entries();
    const auto arrow =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.id == "arrowcursor"; });
    // Must stop the test here, since the iterator is dereferenced below.
    ASSERT_NE(arrow, entries.end());
    const auto pixels = catalog.referencePixels(*arrow);
    ASSERT_TRUE(pixels);
    const auto bitmap = RemoteCursorImage::create(arrow->width, arrow->height, 5, 5, *pixels);
    ASSERT_TRUE(bitmap);
    // The arrow's own bitmap is catalogued too.
    EXPECT_EQ(catalog.entry(*bitmap)->id, "arrowcursor");
    EXPECT_EQ(catalog.image(*arrow, 2)->width(), 2 * arrow->width);

    // Every shipped cursor at both scales, magnified, for a reviewer.
    const int cell = 4 * 64;
    // One column per cursor and one row per scale, in cells of 256 pixels.
    QImage sheet(cell * static_cast<int>(entries.size()), cell * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(122, 138, 154));
    // Declared after the sheet, so an ASSERT that returns early destroys the painter first.
    QPainter painter(&sheet);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        for (const auto& [row, scale] : {std::pair{0, 1.0}, {1, 2.0}}) {
            const auto image = catalog.image(entries[k], scale);
            ASSERT_TRUE(image) << entries[k].id << " at " << scale;
            // Magnifies 1x artwork 8 times and 2x artwork 4 times, so both rows match in size: 16
            // × 8 and 32 × 4 are both 128.
            const auto magnified = image->scaled(image->size() * static_cast<int>(8 / scale));
            painter.drawImage(static_cast<int>(k) * cell + 8, row * cell + 8, magnified);
        }
    }
    // Painting has to be finished before the sheet is read for saving.
    painter.end();
    testing::saveScreenshot(sheet, "VantelyUI", "local-cursor-catalog");
}

}  // namespace
}  // namespace vantely
