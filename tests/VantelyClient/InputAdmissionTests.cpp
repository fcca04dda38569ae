/*
 * Checks the two places where a display description limits pointer input. One asks a display
 * whether it accepts a finished event; the other turns a point in a local view into a remote
 * pixel, or into nothing when no pixel lies under it. Both work with the display's region, which
 * need not start at the desktop's origin, and both refuse pointer input when pointer mapping is
 * off. The displays in each test differ in as little as possible, so a refusal can be put down to
 * one cause.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"
#include "VantelyClient/RemotePointerMapping.hpp"

namespace vantely {
namespace {

// Unwraps the result at once, so the sizes and the region passed in have to be ones that create
// accepts.
RemoteDisplayDescriptor admissionTestDisplay(RemotePixelSize desktop, RemotePixelRegion region, bool mapping) {
    return RemoteDisplayDescriptor::create(1, 1, desktop, region, mapping).value();
}

const RemoteScrollDelta admissionTestScroll{0, 1, RemoteScrollUnits::wheelSteps, RemoteScrollMomentumPhase::none};

TEST(RemoteDisplayAccepts, TakesPointerEventsOnlyInsideTheRegionAndBelow65536) {
    // The region starts at (100, 50) and measures 800 by 600, so it covers x from 100 to 899 and y
    // from 50 to 649. The desktop is larger, which means that points outside the region can still
    // lie on the desktop.
    const RemotePixelRegion region{100, 50, {800, 600}};
    const RemotePixelSize desktop{2000, 1000};
    const auto mapped = admissionTestDisplay(desktop, region, true);
    const auto unmapped = admissionTestDisplay(desktop, region, false);
    // The wide and tall regions reach past 65535. A refusal at 65536 then comes from the
    // coordinate limit and not from the region's edge.
    const auto wide = admissionTestDisplay({70000, 10}, {0, 0, {70000, 10}}, true);
    const auto tall = admissionTestDisplay({10, 70000}, {0, 0, {10, 70000}}, true);
    struct Row {
        const char* label;
        // A reference, so the displays have to be named objects that outlive the table.
        const RemoteDisplayDescriptor& display;
        RemoteInputEvent event;
        bool accepted;
    };
    const auto letter = RemoteKey::ascii('a');
    // The far negative and far positive moves sit at the limits of a 64-bit integer, where
    // subtracting the region's origin from the smallest value would overflow. Key events pass
    // whatever the mapping flag says, even a key without a keysym: this check looks at the display
    // alone and leaves key support to others. A button release outside the region is refused just
    // like a press.
    const Row rows[] = {
        {"move to the region's corner", mapped, RemoteInputEvent::move({100, 50}), true},
        {"move to the region's last pixel", mapped, RemoteInputEvent::move({899, 649}), true},
        {"move just right of the region", mapped, RemoteInputEvent::move({900, 50}), false},
        {"move just left of the region", mapped, RemoteInputEvent::move({99, 50}), false},
        {"move just above the region", mapped, RemoteInputEvent::move({100, 49}), false},
        {"move just below the region", mapped, RemoteInputEvent::move({100, 650}), false},
        {"move far negative", mapped, RemoteInputEvent::move({std::numeric_limits<std::int64_t>::min(), 50}), false},
        {"move far positive", mapped, RemoteInputEvent::move({std::numeric_limits<std::int64_t>::max(), 50}), false},
        {"button inside", mapped, RemoteInputEvent::button(RemotePointerButton::primary, true, {500, 300}), true},
        {"button outside", mapped, RemoteInputEvent::button(RemotePointerButton::primary, false, {900, 50}), false},
        {"scroll inside", mapped, RemoteInputEvent::scroll(admissionTestScroll, {500, 300}, RemoteScrollPhase::began),
         true},
        {"scroll outside", mapped, RemoteInputEvent::scroll(admissionTestScroll, {99, 50}, RemoteScrollPhase::began),
         false},
        {"move without pointer mapping", unmapped, RemoteInputEvent::move({100, 50}), false},
        {"button without pointer mapping", unmapped,
         RemoteInputEvent::button(RemotePointerButton::primary, true, {500, 300}), false},
        {"key without pointer mapping", unmapped, RemoteInputEvent::key(letter, true), true},
        {"unsupported key without pointer mapping", unmapped, RemoteInputEvent::key(RemoteKey::ascii(127), false),
         true},
        {"key repeat without pointer mapping", unmapped, RemoteInputEvent::keyRepeat(letter), true},
        {"release-all without pointer mapping", unmapped, RemoteInputEvent::releaseAll(), true},
        {"x 65535 inside a wide region", wide, RemoteInputEvent::move({65535, 5}), true},
        {"x 65536 inside a wide region", wide, RemoteInputEvent::move({65536, 5}), false},
        {"y 65535 inside a tall region", tall, RemoteInputEvent::move({5, 65535}), true},
        {"y 65536 inside a tall region", tall, RemoteInputEvent::move({5, 65536}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.display.accepts(row.event), row.accepted);
    }
}

TEST(RemotePointerMapping, MapsViewPointsIntoTheFittedRegion) {
    const RemotePixelRegion region{100, 50, {800, 600}};
    const auto mapped = admissionTestDisplay({2000, 1000}, region, true);
    const auto unmapped = admissionTestDisplay({2000, 1000}, region, false);
    // NaN makes every ordered comparison false, so a check that only looks for values outside the
    // range would let it through.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Row {
        const char* label;
        const RemoteDisplayDescriptor& display;
        // The point and the view size share one unit, and the view may have another shape than the
        // region.
        double x, y, width, height;
        std::optional<RemotePointerPosition> position;
    };
    // A view of 400 by 300 scales by 2, so the centre (200, 150) becomes (400, 300) in the region
    // and (500, 350) on the desktop. The point 399.9 gives 799.8, which is cut to 799 and lands on
    // 899, while 400 gives 800 and is already outside. A view of 400 by 400 still scales by 2,
    // leaving the picture 300 high with bars of 50: y 10 hits the upper bar, and y 50 is the first
    // row of the picture.
    const Row rows[] = {
        {"view origin", mapped, 0, 0, 400, 300, RemotePointerPosition{100, 50}},
        {"view centre", mapped, 200, 150, 400, 300, RemotePointerPosition{500, 350}},
        {"last view point", mapped, 399.9, 299.9, 400, 300, RemotePointerPosition{899, 649}},
        {"view's far edge", mapped, 400, 150, 400, 300, std::nullopt},
        {"letterbox bar above", mapped, 200, 10, 400, 400, std::nullopt},
        {"picture below the bar", mapped, 200, 50, 400, 400, RemotePointerPosition{500, 50}},
        {"without pointer mapping", unmapped, 0, 0, 400, 300, std::nullopt},
        {"without pointer mapping, centre", unmapped, 200, 150, 400, 300, std::nullopt},
        {"NaN x", mapped, nan, 0, 400, 300, std::nullopt},
        {"infinite y", mapped, 0, infinity, 400, 300, std::nullopt},
        {"NaN width", mapped, 0, 0, nan, 300, std::nullopt},
        {"infinite height", mapped, 0, 0, 400, infinity, std::nullopt},
        {"zero width", mapped, 0, 0, 0, 300, std::nullopt},
        {"negative height", mapped, 0, 0, 400, -300, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(RemotePointerMapping::position(row.x, row.y, row.width, row.height, row.display), row.position);
    }
}

}  // namespace
}  // namespace vantely
