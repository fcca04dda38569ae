/*
 * Checks the rules for virtual displays, along with the small display types used beside them.
 * pixelSize() turns the size of a view into a size for a display, and the test feeds each result
 * back into isValid(), so the recommendation and the validity rule must keep to the same limits. A
 * RemoteVirtualDisplays value describes one display or two identical ones and can be built with
 * invalid settings, which isValid() then reports. The remaining tests cover the scale's raw
 * values, display selection and the text of an action error.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "VantelyClient/RemoteDisplayActionError.hpp"
#include "VantelyClient/RemoteDisplayScale.hpp"
#include "VantelyClient/RemoteDisplaySelection.hpp"
#include "VantelyClient/RemoteVirtualDisplays.hpp"

namespace vantely {
namespace {

using VirtualCount = RemoteVirtualDisplays::Count;
constexpr double virtualNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double virtualInfinity = std::numeric_limits<double>::infinity();

// Width and height are the view's own units before scaling; the expected size is in pixels.
struct VirtualPixelSizeRow {
    const char* label;
    double width;
    double height;
    RemoteDisplayScale scale;
    std::optional<RemotePixelSize> expected;
};

// The view is multiplied by the scale, shrunk by one factor if too large, rounded down to even
// sides, and raised to at least 640×480. For example, 3000×2000 at hiDPI is 6000×4000, and the
// factor 2160 / 4000 = 0.54 gives 3240×2160. Raising works on each side alone, so 10000×10 becomes
// 3840×480 and loses its shape. The two "exactly the largest" rows guard against rounding: a
// product a hair below 3840 would otherwise drop to 3838.
TEST(RemoteVirtualDisplaysTests, RecommendsAValidSizeForAView) {
    const VirtualPixelSizeRow rows[] = {
        {"1440×900 standard", 1440, 900, RemoteDisplayScale::standard, RemotePixelSize{1440, 900}},
        {"1440×900 hiDPI", 1440, 900, RemoteDisplayScale::hiDPI, RemotePixelSize{2880, 1800}},
        {"3000×2000 hiDPI shrunk to the height", 3000, 2000, RemoteDisplayScale::hiDPI, RemotePixelSize{3240, 2160}},
        {"100×100 raised to the smallest", 100, 100, RemoteDisplayScale::standard, RemotePixelSize{640, 480}},
        {"1001×701 rounded down to even", 1001, 701, RemoteDisplayScale::standard, RemotePixelSize{1000, 700}},
        {"width sets the factor: exactly the largest width", 4269, 900, RemoteDisplayScale::standard,
         RemotePixelSize{3840, 808}},
        {"height sets the factor: exactly the largest height", 1000, 4280, RemoteDisplayScale::standard,
         RemotePixelSize{640, 2160}},
        {"very wide view: height raised", 10000, 10, RemoteDisplayScale::standard, RemotePixelSize{3840, 480}},
        {"hiDPI view twice the largest width", 7680, 10, RemoteDisplayScale::hiDPI, RemotePixelSize{3840, 480}},
        {"smallest double width", 5e-324, 900, RemoteDisplayScale::hiDPI, RemotePixelSize{640, 1800}},
        {"width 0", 0, 900, RemoteDisplayScale::standard, std::nullopt},
        {"height negative", 1440, -900, RemoteDisplayScale::standard, std::nullopt},
        {"width NaN", virtualNaN, 900, RemoteDisplayScale::standard, std::nullopt},
        {"height infinite", 1440, virtualInfinity, RemoteDisplayScale::standard, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto size = RemoteVirtualDisplays::pixelSize(row.width, row.height, row.scale);
        EXPECT_EQ(size, row.expected);
        if (size) {
            // The extra parentheses keep the macro from splitting its argument at the comma inside
            // the braces.
            EXPECT_TRUE((RemoteVirtualDisplay{*size, row.scale}.isValid()));
        }
    }
}

// Count and dynamic resolution are both given because whether one is allowed depends on the other.
struct VirtualValidityRow {
    const char* label;
    VirtualCount count;
    RemotePixelSize size;
    bool dynamicResolution;
    bool valid;
};

// Sides must be even, from 640 to 3840 wide and from 480 to 2160 high. The out-of-range rows step
// by two, as in 3842 or 638, so that they stay even and only the range can reject them.
TEST(RemoteVirtualDisplaysTests, ValidWithEvenSidesInRangeAndDynamicResolutionOnlyForOne) {
    const VirtualValidityRow rows[] = {
        {"largest", VirtualCount::one, {3840, 2160}, false, true},
        {"smallest", VirtualCount::one, {640, 480}, false, true},
        {"two past the largest width", VirtualCount::one, {3842, 2160}, false, false},
        {"two past the largest height", VirtualCount::one, {3840, 2162}, false, false},
        {"odd width", VirtualCount::one, {641, 480}, false, false},
        {"odd height", VirtualCount::one, {640, 481}, false, false},
        {"below the smallest width", VirtualCount::one, {638, 480}, false, false},
        {"below the smallest height", VirtualCount::one, {640, 478}, false, false},
        {"negative sides", VirtualCount::one, {-640, -480}, false, false},
        {"one display with dynamic resolution", VirtualCount::one, {1920, 1080}, true, true},
        {"two displays", VirtualCount::two, {1920, 1080}, false, true},
        {"two displays with dynamic resolution", VirtualCount::two, {1920, 1080}, true, false},
        {"two displays of an invalid size", VirtualCount::two, {641, 480}, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The scale is hiDPI throughout, and 3840×2160 still counts as valid, so the limits apply
        // to pixels and not to the scaled-down size.
        const RemoteVirtualDisplays displays(row.count, row.size, row.dynamicResolution, RemoteDisplayScale::hiDPI);
        EXPECT_EQ(displays.isValid(), row.valid);
    }
}

// Both displays share one size and scale, so a single expected value serves for primary and
// secondary. With one display, secondary() is empty and the list has one entry.
TEST(RemoteVirtualDisplaysTests, TwoDisplaysAreAlikeAndListedPrimaryFirst) {
    const RemoteVirtualDisplays two(VirtualCount::two, {1920, 1080}, false, RemoteDisplayScale::hiDPI);
    const RemoteVirtualDisplay expected{{1920, 1080}, RemoteDisplayScale::hiDPI};
    EXPECT_EQ(two.count(), VirtualCount::two);
    EXPECT_EQ(two.primary(), expected);
    EXPECT_EQ(two.secondary(), expected);
    EXPECT_EQ(two.displays(), (std::vector{expected, expected}));

    const RemoteVirtualDisplays one(VirtualCount::one, {1920, 1080}, true, RemoteDisplayScale::hiDPI);
    EXPECT_EQ(one.count(), VirtualCount::one);
    EXPECT_EQ(one.secondary(), std::nullopt);
    EXPECT_EQ(one.displays(), (std::vector{expected}));
    EXPECT_TRUE(one.dynamicResolution());
    EXPECT_NE(one, two);
    // Only dynamic resolution differs here, which shows that equality takes it into account.
    EXPECT_NE(one, RemoteVirtualDisplays(VirtualCount::one, {1920, 1080}, false, RemoteDisplayScale::hiDPI));
}

// Raw values other than 1 and 2 give nothing instead of falling back to a default scale.
TEST(RemoteVirtualDisplaysTests, ScaleIsMadeOnlyFromOneOrTwo) {
    const struct {
        std::int64_t rawValue;
        std::optional<RemoteDisplayScale> expected;
    } rows[] = {
        {0, std::nullopt},
        {1, RemoteDisplayScale::standard},
        {2, RemoteDisplayScale::hiDPI},
        {3, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(remoteDisplayScale(row.rawValue), row.expected);
    }
    // The way back must give the same number that hiDPI was made from above.
    EXPECT_EQ(rawValue(RemoteDisplayScale::hiDPI), 2);
}

// Monitor 0 is an ordinary monitor and not another way to say "all", while a default-constructed
// selection does mean "all".
TEST(RemoteDisplaySelectionTests, ComparesCaseAndMonitor) {
    EXPECT_EQ(RemoteDisplaySelection::monitor(1), RemoteDisplaySelection::monitor(1));
    EXPECT_NE(RemoteDisplaySelection::monitor(1), RemoteDisplaySelection::monitor(2));
    EXPECT_NE(RemoteDisplaySelection::monitor(0), RemoteDisplaySelection::all());
    EXPECT_EQ(RemoteDisplaySelection{}, RemoteDisplaySelection::all());
}

// EXPECT_STREQ compares the characters; a plain EXPECT_EQ on two C strings would compare their
// addresses.
TEST(RemoteDisplayActionErrorTests, FailurePrintsTheCaseName) {
    EXPECT_STREQ(Failure(RemoteDisplayActionError::invalidSelection).what(), "invalidSelection");
    EXPECT_STREQ(Failure(RemoteDisplayActionError::connectionFailed).what(), "connectionFailed");
}

}  // namespace
}  // namespace vantely
