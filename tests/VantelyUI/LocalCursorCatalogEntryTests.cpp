/*
 * Checks how a cursor entry picks one of its image representations for a requested scale. A table
 * of targets runs against one entry with two images, and separate tests cover duplicate scales and
 * an entry with no images. The lookup yields an empty optional when there is nothing to choose
 * from.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "VantelyUI/LocalCursorCatalogEntry.hpp"

namespace vantely {
namespace {

LocalCursorCatalogRepresentation localCursorRepresentation(std::string file, double scale) {
    return {std::move(file), 16, 16, scale};
}

struct LocalCursorScaleCase {
    const char* label;
    double scale;
    const char* file;
};

class LocalCursorCatalogEntryScale : public ::testing::TestWithParam<LocalCursorScaleCase> {};

TEST_P(LocalCursorCatalogEntryScale, PicksTheSmallestScaleAtOrAboveTheTarget) {
    LocalCursorCatalogEntry entry;
    // Listed out of order: the choice follows the scales, not the listing.
    entry.representations = {localCursorRepresentation("two", 2), localCursorRepresentation("one", 1)};
    const auto chosen = entry.representation(GetParam().scale);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->file, GetParam().file);
}

// With scales 1 and 2 listed, 1.5 goes up to 2, while 3 exceeds both and falls back to the
// largest. For -2 the general rule already gives 1, the smallest scale above it. NaN and infinity
// both give the scale 1 image, so infinity is not handled as a target above every scale, which
// would give "two".
INSTANTIATE_TEST_SUITE_P(
    Table, LocalCursorCatalogEntryScale,
    ::testing::Values(LocalCursorScaleCase{"half", 0.5, "one"}, LocalCursorScaleCase{"one", 1.0, "one"},
                      LocalCursorScaleCase{"oneAndAHalf", 1.5, "two"}, LocalCursorScaleCase{"two", 2.0, "two"},
                      LocalCursorScaleCase{"three", 3.0, "two"}, LocalCursorScaleCase{"negative", -2.0, "one"},
                      LocalCursorScaleCase{"notANumber", std::numeric_limits<double>::quiet_NaN(), "one"},
                      LocalCursorScaleCase{"infinite", std::numeric_limits<double>::infinity(), "one"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LocalCursorCatalogEntry, OfEqualScalesTheFirstListedIsUsed) {
    LocalCursorCatalogEntry entry;
    entry.representations = {localCursorRepresentation("one", 1), localCursorRepresentation("first", 2),
                             localCursorRepresentation("second", 2)};
    EXPECT_EQ(entry.representation(2)->file, "first");
    // Above every scale the last of the sorted list is taken: the largest
    // scale, listed last.
    EXPECT_EQ(entry.representation(3)->file, "second");
}

TEST(LocalCursorCatalogEntry, WithoutRepresentationsThereIsNone) {
    EXPECT_FALSE(LocalCursorCatalogEntry{}.representation(1));
}

}  // namespace
}  // namespace vantely
