/*
 * Clicks the group's title button and sets its expanded property, checking that the content's
 * visibility, the button's checked state and the expandedChanged signal keep in step. The signal
 * is expected on real changes alone.
 */
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

TEST(DisclosureGroupTests, StartsClosedAndOpensByItsTitle) {
    auto* content = new QLabel("Inside");
    DisclosureGroup group("Details", content);
    group.resize(320, 120);
    // Needed before the visibility checks: a child of a window that is not shown reports itself
    // invisible, open or not.
    group.show();
    QSignalSpy changes(&group, &DisclosureGroup::expandedChanged);

    EXPECT_FALSE(group.isExpanded());
    EXPECT_FALSE(content->isVisible());
    EXPECT_EQ(group.titleButton().text(), "Details");
    EXPECT_EQ(&group.content(), content);
    testing::saveScreenshot(group, "VantelyLinkUI", "DisclosureGroupClosed");

    group.titleButton().click();
    EXPECT_TRUE(group.isExpanded());
    EXPECT_TRUE(content->isVisible());
    ASSERT_EQ(changes.size(), 1);
    // The first index picks the signal, the second its argument, which carries the new state.
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);
    testing::saveScreenshot(group, "VantelyLinkUI", "DisclosureGroupOpen");

    group.titleButton().click();
    EXPECT_FALSE(group.isExpanded());
    EXPECT_FALSE(content->isVisible());
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.at(1).at(0).toBool(), false);
}

TEST(DisclosureGroupTests, TheExpandedPropertySignalsOnlyChanges) {
    DisclosureGroup group("Details", new QLabel("Inside"));
    QSignalSpy changes(&group, &DisclosureGroup::expandedChanged);

    group.setExpanded(false);
    EXPECT_EQ(changes.size(), 0);
    // setProperty() returns true for a property declared on the class and false for one it merely
    // adds at run time.
    EXPECT_TRUE(group.setProperty("expanded", true));
    EXPECT_TRUE(group.isExpanded());
    EXPECT_TRUE(group.titleButton().isChecked());
    group.setExpanded(true);
    EXPECT_EQ(changes.size(), 1);
}

}  // namespace
}  // namespace vantely
