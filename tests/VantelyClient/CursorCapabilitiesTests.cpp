/*
 * Checks how the availability of each remote desktop feature follows from the control state, the
 * display, the cursor's owner and three offered input features. Each row holds one combination of
 * inputs with the full expected result, and the single test builds the display and cursor from the
 * row before calling derived. The rows also settle which reason wins when several apply, for
 * example a feature that is not offered while the display has no mapping. Changing that precedence
 * means revisiting rows in several control states.
 */
#include <gtest/gtest.h>

#include <optional>

#include "VantelyClient/RemoteDesktopCapabilities.hpp"

namespace vantely {
namespace {

using Control = RemoteControlAvailability;
using Feature = RemoteFeatureAvailability;

// Separates a missing display from one that is present without mapping; under available control
// both lead to mappingUnavailable for the pointer and scrolling.
enum class CapabilityDisplay { none, mapped, unmapped };

// The size stays at 1920 by 1080 for both present displays, so the last argument, true for mapped
// alone, is the one thing that differs between them.
std::optional<RemoteDisplayDescriptor> capabilityDisplay(CapabilityDisplay display) {
    if (display == CapabilityDisplay::none) return std::nullopt;
    return RemoteDisplayDescriptor::create(1, 1, {1920, 1080}, {0, 0, {1920, 1080}},
                                           display == CapabilityDisplay::mapped);
}

// One input combination with its result. The expected value is filled by position, so reordering
// the fields of RemoteDesktopCapabilities would silently shift the meaning of these rows wherever
// the types still fit.
struct CapabilityRow {
    const char* label;
    Control control;
    CapabilityDisplay display;
    RemoteCursorOwnership ownership;
    // These three flags say what is offered. A false one turns its feature to unsupported in each
    // control state, while pointer, keyboard and plain scrolling have no such flag.
    bool horizontalScrolling;
    bool preciseScrolling;
    bool physicalKeyboard;
    // pointer, keyboard, physicalKeyboard, scrolling, horizontalScrolling,
    // preciseScrolling, textEntry, cursor
    RemoteDesktopCapabilities expected;
};

// Precedence for the optional features runs from not offered, to the control state, to the
// mapping. With control available, no display and horizontal scrolling not offered, the result is
// unsupported; offered, it is mappingUnavailable; under viewOnly it is viewOnly whatever the
// display. Keyboard input needs no mapping and stays available without a display. Text entry is
// unsupported in all rows. The cursor ignores control and display: it is unknown for an unknown
// owner and available for surface or composited.
TEST(RemoteDesktopCapabilitiesTests, DerivedFromControlDisplayCursorAndOfferedFeatures) {
    // Short names for the three owners keep the rows readable; surface and composited must give
    // the same cursor availability.
    constexpr auto unknownOwner = RemoteCursorOwnership::unknown;
    constexpr auto surface = RemoteCursorOwnership::surface;
    constexpr auto composited = RemoteCursorOwnership::composited;
    const CapabilityRow rows[] = {
        {"not implemented, display, all offered", Control::notImplemented, CapabilityDisplay::mapped, surface,
         true, true, true,
         {Feature::unsupported, Feature::unsupported, Feature::unsupported, Feature::unsupported,
          Feature::unsupported, Feature::unsupported, Feature::unsupported, Feature::available}},
        {"not implemented, no display, nothing offered", Control::notImplemented, CapabilityDisplay::none,
         unknownOwner, false, false, false,
         {Feature::unsupported, Feature::unsupported, Feature::unsupported, Feature::unsupported,
          Feature::unsupported, Feature::unsupported, Feature::unsupported, Feature::unknown}},
        {"not ready, display, all offered", Control::notReady, CapabilityDisplay::mapped, composited, true, true,
         true,
         {Feature::notReady, Feature::notReady, Feature::notReady, Feature::notReady, Feature::notReady,
          Feature::notReady, Feature::unsupported, Feature::available}},
        {"not ready, no display, nothing offered", Control::notReady, CapabilityDisplay::none, unknownOwner, false,
         false, false,
         {Feature::notReady, Feature::notReady, Feature::unsupported, Feature::notReady, Feature::unsupported,
          Feature::unsupported, Feature::unsupported, Feature::unknown}},
        {"view only, display, all offered", Control::viewOnly, CapabilityDisplay::mapped, surface, true, true, true,
         {Feature::viewOnly, Feature::viewOnly, Feature::viewOnly, Feature::viewOnly, Feature::viewOnly,
          Feature::viewOnly, Feature::unsupported, Feature::available}},
        {"view only, display, precise scrolling not offered", Control::viewOnly, CapabilityDisplay::mapped, surface,
         true, false, true,
         {Feature::viewOnly, Feature::viewOnly, Feature::viewOnly, Feature::viewOnly, Feature::viewOnly,
          Feature::unsupported, Feature::unsupported, Feature::available}},
        {"view only, no display, nothing offered", Control::viewOnly, CapabilityDisplay::none, composited, false,
         false, false,
         {Feature::viewOnly, Feature::viewOnly, Feature::unsupported, Feature::viewOnly, Feature::unsupported,
          Feature::unsupported, Feature::unsupported, Feature::available}},
        {"available, mapped display, all offered", Control::available, CapabilityDisplay::mapped, surface, true,
         true, true,
         {Feature::available, Feature::available, Feature::available, Feature::available, Feature::available,
          Feature::available, Feature::unsupported, Feature::available}},
        {"available, mapped display, nothing offered", Control::available, CapabilityDisplay::mapped, unknownOwner,
         false, false, false,
         {Feature::available, Feature::available, Feature::unsupported, Feature::available, Feature::unsupported,
          Feature::unsupported, Feature::unsupported, Feature::unknown}},
        {"available, mapped display, only horizontal scrolling", Control::available, CapabilityDisplay::mapped,
         surface, true, false, false,
         {Feature::available, Feature::available, Feature::unsupported, Feature::available, Feature::available,
          Feature::unsupported, Feature::unsupported, Feature::available}},
        {"available, mapped display, only the physical keyboard", Control::available, CapabilityDisplay::mapped,
         surface, false, false, true,
         {Feature::available, Feature::available, Feature::available, Feature::available, Feature::unsupported,
          Feature::unsupported, Feature::unsupported, Feature::available}},
        {"available, display without mapping, all offered", Control::available, CapabilityDisplay::unmapped,
         surface, true, true, true,
         {Feature::mappingUnavailable, Feature::available, Feature::available, Feature::mappingUnavailable,
          Feature::mappingUnavailable, Feature::mappingUnavailable, Feature::unsupported, Feature::available}},
        {"available, no display, all offered", Control::available, CapabilityDisplay::none, surface, true, true,
         true,
         {Feature::mappingUnavailable, Feature::available, Feature::available, Feature::mappingUnavailable,
          Feature::mappingUnavailable, Feature::mappingUnavailable, Feature::unsupported, Feature::available}},
        {"available, no display, nothing offered", Control::available, CapabilityDisplay::none, unknownOwner, false,
         false, false,
         {Feature::mappingUnavailable, Feature::available, Feature::unsupported, Feature::mappingUnavailable,
          Feature::unsupported, Feature::unsupported, Feature::unsupported, Feature::unknown}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh state for each row, with ownership alone set, keeps the other cursor fields at
        // their defaults, so they can't explain a difference between rows.
        RemoteCursorState cursor;
        cursor.ownership = row.ownership;
        const auto derived =
            RemoteDesktopCapabilities::derived(row.control, capabilityDisplay(row.display), cursor,
                                               row.horizontalScrolling, row.preciseScrolling, row.physicalKeyboard);
        // The whole struct is compared at once, and the message spells out each derived field so
        // that a failure shows which of the eight is off. A field added to the struct should be
        // added here too.
        EXPECT_EQ(derived, row.expected) << "pointer " << derived.pointer << ", keyboard " << derived.keyboard
                                         << ", physicalKeyboard " << derived.physicalKeyboard << ", scrolling "
                                         << derived.scrolling << ", horizontalScrolling "
                                         << derived.horizontalScrolling << ", preciseScrolling "
                                         << derived.preciseScrolling << ", textEntry " << derived.textEntry
                                         << ", cursor " << derived.cursor;
    }
}

}  // namespace
}  // namespace vantely
