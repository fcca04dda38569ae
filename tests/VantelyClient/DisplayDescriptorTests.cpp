/*
 * Checks when a display descriptor may be built and what its two comparisons take into account.
 * The first test passes sizes and regions to create(), which returns nothing for a bad
 * combination, and reads the stored values back from the ones it accepts. The second compares one
 * reference descriptor with variants, once by geometry and once by full equality. Both depend on
 * the encoded size falling back to the region's size when none is given.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "VantelyClient/RemoteDisplayDescriptor.hpp"

namespace vantely {
namespace {

// Lets a region end exactly at, or one past, the largest 64-bit coordinate.
constexpr auto descriptorLargest = std::numeric_limits<std::int64_t>::max();

// The encoded field is what the caller passes in, where nothing means "use the region's size".
struct DescriptorValidityRow {
    const char* label;
    RemotePixelSize desktop;
    RemotePixelRegion region;
    std::optional<RemotePixelSize> encoded;
    /// The stored encoded size, or nothing when the descriptor is refused.
    std::optional<RemotePixelSize> expectedEncoded;
};

// The region must have positive sides and end within the desktop: 1910 + 10 = 1920 just fits,
// while 1 + 1920 = 1921 is refused. Near the 64-bit limit, (max - 1) + 1 still fits, but max + 1
// cannot be represented and must be refused rather than wrap round to a negative end. A given
// encoded size needs positive sides too, yet it may differ from the region, as 1280×720 does.
TEST(RemoteDisplayDescriptorTests, BuiltOnlyForARegionInsideTheDesktop) {
    const DescriptorValidityRow rows[] = {
        {"whole desktop, no encoded size", {1920, 1080}, {0, 0, {1920, 1080}}, std::nullopt, RemotePixelSize{1920, 1080}},
        {"encoded size given", {1920, 1080}, {0, 0, {1920, 1080}}, RemotePixelSize{1280, 720}, RemotePixelSize{1280, 720}},
        {"region in the far corner", {1920, 1080}, {1910, 1070, {10, 10}}, std::nullopt, RemotePixelSize{10, 10}},
        {"region one past the right edge", {1920, 1080}, {1, 0, {1920, 1080}}, std::nullopt, std::nullopt},
        {"region one past the bottom edge", {1920, 1080}, {0, 1071, {10, 10}}, std::nullopt, std::nullopt},
        {"negative region x", {1920, 1080}, {-1, 0, {10, 10}}, std::nullopt, std::nullopt},
        {"negative region y", {1920, 1080}, {0, -1, {10, 10}}, std::nullopt, std::nullopt},
        {"encoded width 0", {1920, 1080}, {0, 0, {1920, 1080}}, RemotePixelSize{0, 720}, std::nullopt},
        {"encoded height 0", {1920, 1080}, {0, 0, {1920, 1080}}, RemotePixelSize{1280, 0}, std::nullopt},
        {"region width 0", {1920, 1080}, {0, 0, {0, 1080}}, RemotePixelSize{1280, 720}, std::nullopt},
        {"region height negative", {1920, 1080}, {0, 0, {10, -1}}, RemotePixelSize{1280, 720}, std::nullopt},
        {"desktop width 0", {0, 1080}, {0, 0, {1, 1}}, std::nullopt, std::nullopt},
        {"region wider than the desktop", {1920, 1080}, {0, 0, {1921, 1080}}, std::nullopt, std::nullopt},
        {"region ending at the 64-bit limit", {descriptorLargest, 1}, {descriptorLargest - 1, 0, {1, 1}}, std::nullopt,
         RemotePixelSize{1, 1}},
        {"region ending past the 64-bit limit", {descriptorLargest, 1}, {descriptorLargest, 0, {1, 1}}, std::nullopt,
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The ID and generation are different numbers, so mixing them up would show in the checks
        // below.
        const auto descriptor = RemoteDisplayDescriptor::create(7, 3, row.desktop, row.region, true, row.encoded);
        // This must be an ASSERT: once both sides agree and the descriptor exists, expectedEncoded
        // is known to hold a value and can be dereferenced.
        ASSERT_EQ(descriptor.has_value(), row.expectedEncoded.has_value());
        if (!descriptor) continue;
        EXPECT_EQ(descriptor->encodedSize(), *row.expectedEncoded);
        EXPECT_EQ(descriptor->id(), 7u);
        EXPECT_EQ(descriptor->generation(), 3u);
        EXPECT_EQ(descriptor->desktopSize(), row.desktop);
        EXPECT_EQ(descriptor->visibleRegion(), row.region);
        EXPECT_TRUE(descriptor->isPointerMappingAvailable());
    }
}

// Geometry and full equality have separate expectations, since a row may match in the first and
// differ in the second.
struct DescriptorGeometryRow {
    const char* label;
    std::uint32_t id;
    std::uint64_t generation;
    RemotePixelRegion region;
    bool isPointerMappingAvailable;
    std::optional<RemotePixelSize> encoded;
    bool sameGeometry;
    bool equal;
};

// Geometry depends on the display ID, the region and pointer mapping; generation and encoded size
// count only for full equality. The "other region" row passes 1920×1080 explicitly, because the
// fallback would otherwise give 1920×1079 and change two things at once.
TEST(RemoteDisplayDescriptorTests, GeometryLeavesOutGenerationAndEncodedSize) {
    // With no encoded size passed, the reference stores 1920×1080, so the row that passes that
    // size explicitly must be fully equal to it.
    const auto reference = RemoteDisplayDescriptor::create(1, 5, {1920, 1080}, {0, 0, {1920, 1080}}, true);
    ASSERT_TRUE(reference);
    const DescriptorGeometryRow rows[] = {
        {"identical", 1, 5, {0, 0, {1920, 1080}}, true, std::nullopt, true, true},
        {"encoded size given equal to the region", 1, 5, {0, 0, {1920, 1080}}, true, RemotePixelSize{1920, 1080}, true,
         true},
        {"other generation", 1, 6, {0, 0, {1920, 1080}}, true, std::nullopt, true, false},
        {"other encoded size", 1, 5, {0, 0, {1920, 1080}}, true, RemotePixelSize{960, 540}, true, false},
        {"other display", 2, 5, {0, 0, {1920, 1080}}, true, std::nullopt, false, false},
        {"other region", 1, 5, {0, 0, {1920, 1079}}, true, RemotePixelSize{1920, 1080}, false, false},
        {"no pointer mapping", 1, 5, {0, 0, {1920, 1080}}, false, std::nullopt, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto other = RemoteDisplayDescriptor::create(row.id, row.generation, {1920, 1080}, row.region,
                                                           row.isPointerMappingAvailable, row.encoded);
        ASSERT_TRUE(other);
        // Asked in both directions, because the answer must not depend on which descriptor is the
        // receiver.
        EXPECT_EQ(reference->hasSameGeometry(*other), row.sameGeometry);
        EXPECT_EQ(other->hasSameGeometry(*reference), row.sameGeometry);
        EXPECT_EQ(*reference == *other, row.equal);
    }
}

}  // namespace
}  // namespace vantely
