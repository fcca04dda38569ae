/*
 * Pins down how the cursor image cache evicts: by least recent use, under a limit on the number of
 * images and another on their total bytes. A table of cases fills a small cache, optionally looks
 * some files up midway, and then checks which files remain. Two further tests cover the cost
 * formula and the default limits.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "VantelyUI/Qt/LocalCursorCatalogImageCache.hpp"

namespace vantely {
namespace {

// A 4-byte-per-pixel image costs 4 × side × side.
QImage localCursorCacheImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels. The cost depends only on the size, so any fill would
    // do.
    image.fill(Qt::transparent);
    return image;
}

struct LocalCursorCacheCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* label;
    std::size_t countLimit;
    std::size_t costLimit;
    std::vector<std::pair<std::string, int>> inserts;  // file, side
    std::vector<std::string> touched;                  // looked up after the first two inserts
    std::vector<std::string> kept;
    std::vector<std::string> evicted;
};

class LocalCursorCatalogImageCacheEviction : public ::testing::TestWithParam<LocalCursorCacheCase> {};

TEST_P(LocalCursorCatalogImageCacheEviction, EvictsTheLeastRecentlyUsedUntilBothLimitsHold) {
    const auto& param = GetParam();
    LocalCursorCatalogImageCache cache(param.countLimit, param.costLimit);
    for (std::size_t k = 0; k < param.inserts.size(); ++k) {
        // Looking a file up makes it recently used, so this has to come before the third insert,
        // the first that can push something out in the touched case.
        if (k == 2) {
            for (const auto& file : param.touched) EXPECT_TRUE(cache.find(file)) << file;
        }
        cache.insert(param.inserts[k].first, localCursorCacheImage(param.inserts[k].second));
    }
    for (const auto& file : param.kept) EXPECT_TRUE(cache.find(file)) << file;
    for (const auto& file : param.evicted) EXPECT_FALSE(cache.find(file)) << file;
    EXPECT_LE(cache.count(), param.countLimit);
    EXPECT_LE(cache.totalCost(), param.costLimit);
}

// A 4 × 4 image costs 64. In "costLargeEvictsSeveral" the 7 × 7 image costs 196, making 324
// against a limit of 256; dropping "a" leaves 260, so "b" must go too. An image over the limit by
// itself empties the cache.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalCursorCatalogImageCacheEviction,
    ::testing::Values(
        LocalCursorCacheCase{"countOldestGoes", 2, 1 << 20, {{"a", 4}, {"b", 4}, {"c", 4}}, {}, {"b", "c"}, {"a"}},
        LocalCursorCacheCase{"countTouchedStays", 2, 1 << 20, {{"a", 4}, {"b", 4}, {"c", 4}}, {"a"}, {"a", "c"}, {"b"}},
        LocalCursorCacheCase{
            "costOldestGoes", 64, 3 * 64, {{"a", 4}, {"b", 4}, {"c", 4}, {"d", 4}}, {}, {"b", "c", "d"}, {"a"}},
        LocalCursorCacheCase{
            "costLargeEvictsSeveral", 64, 4 * 64, {{"a", 4}, {"b", 4}, {"c", 7}}, {}, {"c"}, {"a", "b"}},
        LocalCursorCacheCase{"overTheLimitAloneIsNotKept", 64, 64, {{"a", 4}, {"big", 8}}, {}, {}, {"a", "big"}},
        LocalCursorCacheCase{"replacingKeepsOneCopy", 2, 1 << 20, {{"a", 4}, {"b", 4}, {"a", 8}}, {}, {"a", "b"}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LocalCursorCatalogImageCache, CostIsBytesPerLineTimesHeightAndReplacingRecountsIt) {
    LocalCursorCatalogImageCache cache;
    const auto image = localCursorCacheImage(10);
    cache.insert("a", image);
    EXPECT_EQ(cache.totalCost(), static_cast<std::size_t>(image.bytesPerLine() * 10));
    // The old 400 bytes must be taken off again, leaving 16 and not 416.
    cache.insert("a", localCursorCacheImage(2));
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.totalCost(), 2u * 4u * 2u);
    EXPECT_EQ(cache.find("a")->width(), 2);
}

TEST(LocalCursorCatalogImageCache, TheDefaultLimitsAreSixtyFourImagesAndEightMebibytes) {
    LocalCursorCatalogImageCache cache;
    for (int k = 0; k < 65; ++k) cache.insert(std::to_string(k), localCursorCacheImage(1));
    EXPECT_EQ(cache.count(), 64u);
    EXPECT_FALSE(cache.find("0"));
    // 1024 × 1024 × 4 is 4 MiB: two fit, a third pushes the oldest out.
    for (const char* file : {"x", "y", "z"}) cache.insert(file, localCursorCacheImage(1024));
    // The two images of 4 MiB fill the limit exactly, so the small ones are gone by the time "z"
    // arrives.
    EXPECT_FALSE(cache.find("x"));
    EXPECT_TRUE(cache.find("z"));
    EXPECT_LE(cache.totalCost(), 8u * 1024u * 1024u);
}

}  // namespace
}  // namespace vantely
