/*
 * Loads the real manifest through the catalog's own reader and holds it against the files beside
 * it. One test recomputes each fingerprint from its raw reference image, another builds a cursor
 * from the arrow with a hotspot, and a parameterised one redraws three bitmaps from formulas and
 * looks them up in an index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform/Crypto/Hashing.hpp"
#include "VantelyUI/LocalCursorCatalogIndex.hpp"
#include "VantelyUI/LocalCursorCatalogManifest.hpp"
#include "tests/support/Subprocess.hpp"

// The manifest and artwork shipped in the interface bundle, as committed in
// the source tree: the catalog reads them, and the scripts that draw them and
// compute their fingerprints cannot drift from them unnoticed.

namespace vantely {
namespace {

std::filesystem::path localCursorShippedBundle() {
    return std::filesystem::path(testing::sourceDirectory()) / "VantelyUI" / "Resources" / "Vantely_VantelyUI.bundle";
}

std::vector<LocalCursorCatalogEntry> localCursorShippedEntries() {
    return LocalCursorCatalogManifest::usableEntriesInFile(localCursorShippedBundle() /
                                                           LocalCursorCatalogManifest::fileName);
}

// A file that cannot be opened yields empty bytes instead of an error, which the size comparison
// in the fingerprint test then catches. Binary mode keeps the bytes exact, as the digest depends
// on each one.
Bytes localCursorShippedFile(const std::string& name) {
    std::ifstream in(localCursorShippedBundle() / "cursors" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LocalCursorCatalogShipped, EveryFileNamedExistsAndEveryFingerprintIsItsReferences) {
    const auto entries = localCursorShippedEntries();
    // Without this an unreadable manifest, which reads as an empty list, would pass with the loop
    // never run.
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.id);
        const auto reference = localCursorShippedFile(entry.reference);
        EXPECT_EQ(reference.size(), static_cast<std::size_t>(entry.width * entry.height * 4));
        // Comparing whole vectors also requires exactly one fingerprint per entry, in the
        // lower-case form that the index matches.
        EXPECT_EQ(entry.fingerprints, std::vector<std::string>{hexEncode(crypto::sha256(reference))});
        EXPECT_FALSE(entry.representations.empty());
        for (const auto& representation : entry.representations) {
            EXPECT_TRUE(std::filesystem::is_regular_file(localCursorShippedBundle() / "cursors" / representation.file))
                << representation.file;
        }
    }
}

TEST(LocalCursorCatalogShipped, TheHostsArrowFitsItsHotspot) {
    const auto entries = localCursorShippedEntries();
    const auto arrow =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.id == "arrowcursor"; });
    ASSERT_NE(arrow, entries.end());
    // The hotspot 5, 5 is written here by hand because catalog entries carry none.
    EXPECT_TRUE(RemoteCursorImage::create(arrow->width, arrow->height, 5, 5, localCursorShippedFile(arrow->reference)));
}

// The preview's three cursor bitmaps, by their rules, rows from the top.
struct LocalCursorPreviewCase {
    const char* id;
    std::int64_t hotspotX;
    std::int64_t hotspotY;
    bool (*filled)(int row, int column);
    std::array<std::uint8_t, 4> colour;
};

class LocalCursorCatalogShippedPreview : public ::testing::TestWithParam<LocalCursorPreviewCase> {};

TEST_P(LocalCursorCatalogShippedPreview, ThePreviewsBitmapFindsItsEntry) {
    // Pixels that the rule leaves out stay zero. They count as much as the filled ones, since the
    // lookup hashes the exact bytes.
    Bytes pixels(16 * 24 * 4, 0);
    for (int row = 0; row < 24; ++row) {
        for (int column = 0; column < 16; ++column) {
            if (GetParam().filled(row, column)) {
                // Rows are packed without padding: row 2, column 3 starts at byte (2 * 16 + 3) * 4
                // = 140.
                std::copy(GetParam().colour.begin(), GetParam().colour.end(), pixels.begin() + (row * 16 + column) * 4);
            }
        }
    }
    const auto image = RemoteCursorImage::create(16, 24, GetParam().hotspotX, GetParam().hotspotY, pixels);
    ASSERT_TRUE(image);
    const LocalCursorCatalogIndex index(localCursorShippedEntries());
    const auto entry = index.entry(*image);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, GetParam().id);
}

// The arrow widens by one column every two rows, from one column at row 0 to nine at row 17. The
// beam is column 7 over the full height, with bars over columns 3 to 11 at rows 2 and 21. The
// diamond spans rows 5 to 17 and is 13 pixels wide at row 11.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalCursorCatalogShippedPreview,
    ::testing::Values(
        LocalCursorPreviewCase{
            "previewarrow", 0, 0, [](int r, int c) { return r <= 17 && c <= r / 2; }, {255, 255, 255, 255}},
        LocalCursorPreviewCase{"previewibeam",
                               7,
                               11,
                               [](int r, int c) { return c == 7 || ((r == 2 || r == 21) && c >= 3 && c <= 11); },
                               {255, 255, 255, 255}},
        LocalCursorPreviewCase{"previewdiamond",
                               7,
                               11,
                               [](int r, int c) { return std::abs(c - 7) + std::abs(r - 11) < 7; },
                               {40, 180, 255, 255}}),
    [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace vantely
