/*
 * Checks the mapping between the artwork cases and their raw value strings in both directions. The
 * first test walks a handwritten table beside allCases and takes each row from case to case name,
 * from case to raw value, and from raw value back to the case. The other tests cover what such a
 * table can't show: that no two cases share a raw value, what a number outside the enumeration
 * gives, and which near misses the lookup by string refuses. The tests share no state, so their
 * order doesn't matter.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "VantelyUI/VantelyArtwork.hpp"

namespace vantely {
namespace {

// The rows are written out by hand so that moving a case or changing its raw value fails here
// until the table is changed too. Case name and raw value are separate columns because they can
// differ: quickConnect has the raw value "quick.connect", while nearby and backslash use one
// string for both.
TEST(VantelyArtwork, TheCasesInOrderWithTheirRawValues) {
    const struct {
        VantelyArtwork artwork;
        std::string_view caseName;
        std::string_view rawValue;
    } cases[] = {
        {VantelyArtwork::nearby, "nearby", "nearby"},
        {VantelyArtwork::quickConnect, "quickConnect", "quick.connect"},
        {VantelyArtwork::recentComputer, "recentComputer", "laptopcomputer.badge.clock"},
        {VantelyArtwork::recentLink, "recentLink", "recent.link.badge.clock"},
        {VantelyArtwork::disconnectedLink, "disconnectedLink", "link.slash"},
        {VantelyArtwork::noLocalNetwork, "noLocalNetwork", "no-local-network access"},
        {VantelyArtwork::controlAltDelete, "controlAltDelete", "ctrl.alt.delete"},
        {VantelyArtwork::functionKeys, "functionKeys", "f1.badge.arrow"},
        {VantelyArtwork::sendPassword, "sendPassword", "send.password"},
        {VantelyArtwork::keyboardShortcuts, "keyboardShortcuts", "shortcuts.commands"},
        {VantelyArtwork::closeWindow, "closeWindow", "macwindow.close"},
        {VantelyArtwork::quitApplication, "quitApplication", "macwindow.quit"},
        {VantelyArtwork::scrollLock, "scrollLock", "arrow.up.arrow.down.circle.slash"},
        {VantelyArtwork::backslash, "backslash", "backslash"},
        {VantelyArtwork::hostAddress, "hostAddress", "settings-address"},
        {VantelyArtwork::authenticationMethod, "authenticationMethod", "settings-auth-method"},
        {VantelyArtwork::hostGroup, "hostGroup", "settings-group"},
        {VantelyArtwork::hostComputer, "hostComputer", "settings-host"},
        {VantelyArtwork::hostName, "hostName", "settings-name"},
        {VantelyArtwork::hostOperatingSystem, "hostOperatingSystem", "settings-operating-system"},
        {VantelyArtwork::hostPassword, "hostPassword", "settings-password"},
        {VantelyArtwork::hostPort, "hostPort", "settings-port"},
        {VantelyArtwork::hostUsername, "hostUsername", "settings-username"},
        {VantelyArtwork::carousel, "carousel", "wn_carousel"},
        {VantelyArtwork::gestureClick, "gestureClick", "screens-single-click"},
        {VantelyArtwork::gestureDoubleClick, "gestureDoubleClick", "screens-double-click"},
        {VantelyArtwork::gestureSecondaryClick, "gestureSecondaryClick", "screens-secondary-click"},
        {VantelyArtwork::gestureDrag, "gestureDrag", "screens-tap-move"},
        {VantelyArtwork::gestureScroll, "gestureScroll", "screens-two-finger-scroll"},
        {VantelyArtwork::gestureZoom, "gestureZoom", "screens-pinch-zoom"},
        {VantelyArtwork::gestureThreeFingers, "gestureThreeFingers", "screens-3-fingers"},
        {VantelyArtwork::gestureMiddleClick, "gestureMiddleClick", "screens-3-fingers-middle"},
        {VantelyArtwork::gestureEdgeSwipe, "gestureEdgeSwipe", "screens-edge-swipe"},
        {VantelyArtwork::gestureHotCorners, "gestureHotCorners", "screens-edge-swipe-hotcorners"},
        {VantelyArtwork::gestureMiddleDrag, "gestureMiddleDrag", "screens-middle-drag"},
        {VantelyArtwork::gestureRightDrag, "gestureRightDrag", "screens-right-drag"},
        {VantelyArtwork::gestureMobileDrag, "gestureMobileDrag", "mobile-drag"},
        {VantelyArtwork::gestureTwoFingerDoubleTap, "gestureTwoFingerDoubleTap", "screens-two-fingers-double-tap"},
    };
    const auto all = allCases<VantelyArtwork>();
    // The literal count makes adding or removing a case a deliberate change in this test as well.
    ASSERT_EQ(all.size(), 38u);
    // Fatal, because the loop below uses a position in all as an index into cases; a shorter table
    // would be read past its end.
    ASSERT_EQ(std::size(cases), all.size());
    EXPECT_EQ(all.front(), VantelyArtwork::nearby);
    EXPECT_EQ(all.back(), VantelyArtwork::gestureTwoFingerDoubleTap);
    for (std::size_t index = 0; index < all.size(); ++index) {
        const auto& expected = cases[index];
        SCOPED_TRACE(std::string(expected.caseName));
        EXPECT_EQ(all[index], expected.artwork);
        EXPECT_EQ(caseName(expected.artwork), expected.caseName);
        EXPECT_EQ(rawValue(expected.artwork), expected.rawValue);
        // Closes the round trip. The lookup returns an optional, so a raw value that finds nothing
        // fails here just as a wrong case does.
        EXPECT_EQ(vantelyArtwork(expected.rawValue), expected.artwork);
    }
}

TEST(VantelyArtwork, RawValuesAreDistinct) {
    std::set<std::string_view> values;
    // A set keeps one copy of equal strings, so two cases with the same raw value would leave 37
    // entries against 38 cases. A lookup by that string could then return just one of the two.
    for (const auto artwork : allCases<VantelyArtwork>()) values.insert(rawValue(artwork));
    EXPECT_EQ(values.size(), caseCount<VantelyArtwork>());
}

TEST(VantelyArtwork, AValueOutsideTheCasesHasAnEmptyRawValue) {
    // The numbers tried lie on either side of the cases: the count itself, 38, and -1 on the next
    // line. Neither has a raw value, yet rawValue has to return normally for both.
    EXPECT_EQ(rawValue(static_cast<VantelyArtwork>(caseCount<VantelyArtwork>())), "");
    EXPECT_EQ(rawValue(static_cast<VantelyArtwork>(-1)), "");
}

// The lookup takes the whole string exactly as it stands: it folds no case, trims no white space,
// drops no extension and completes no prefix. Case names are refused as well unless they happen to
// equal a raw value.
TEST(VantelyArtwork, OnlyTheExactRawValueConstructsACase) {
    const struct {
        const char* label;
        // A string_view carries its own length, which the row with the NUL depends on: its length
        // of 7 covers the six letters of "nearby" and the NUL. Built from the bare literal, the
        // view would end before the NUL and equal the accepted value.
        std::string_view text;
    } cases[] = {
        {"a capital first letter", "Nearby"},
        {"all capitals", "NEARBY"},
        {"the case name instead of the raw value", "quickConnect"},
        {"another case name", "noLocalNetwork"},
        {"a hyphen in place of the space", "no-local-network-access"},
        {"the space dropped", "no-local-networkaccess"},
        {"a hyphen in place of the underscore", "wn-carousel"},
        {"a leading space", " nearby"},
        {"a trailing space", "nearby "},
        {"a trailing newline", "nearby\n"},
        {"a file extension", "nearby.svg"},
        {"a prefix of a raw value", "settings-"},
        {"a raw value with a NUL after it", std::string_view("nearby\0", 7)},
        {"empty", ""},
    };
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(vantelyArtwork(text), std::nullopt);
    }
    // These are the accepted spellings that many of the rows above alter by a single character, so
    // the refusals can't come from a lookup that refuses everything.
    EXPECT_EQ(vantelyArtwork("nearby"), VantelyArtwork::nearby);
    EXPECT_EQ(vantelyArtwork("no-local-network access"), VantelyArtwork::noLocalNetwork);
    EXPECT_EQ(vantelyArtwork("wn_carousel"), VantelyArtwork::carousel);
}

}  // namespace
}  // namespace vantely
