/*
 * Builds cards from a title, a symbol and a list of rows, then checks their layout and their
 * painting. Layout is read from widget geometry, while the border is checked on the pixels of a
 * card rendered onto a transparent picture.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>

#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

/// The card painted alone on a transparent picture.
QImage linkCardPicture(LinkCard& card) {
    QImage picture(card.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps Qt from filling the picture first, so pixels the card
    // does not paint stay transparent.
    card.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

TEST(LinkCardTests, AnEmptyCardShowsOnlyItsHeader) {
    LinkCard card("Updates", "arrow.down.circle", {});
    // heightForWidth() is negative when the layout's height does not depend on its width; the size
    // hint serves then.
    card.resize(360, card.heightForWidth(360) > 0 ? card.heightForWidth(360) : card.sizeHint().height());
    ASSERT_EQ(card.layout()->count(), 1);
    EXPECT_EQ(card.header().text(), "Updates");
    EXPECT_EQ(card.header().symbolName(), "arrow.down.circle");
    EXPECT_EQ(card.layout()->contentsMargins(), QMargins(22, 22, 22, 22));
    testing::saveScreenshot(card, "VantelyLinkUI/cards", "LinkCardEmpty");
}

TEST(LinkCardTests, RowsFollowTheHeaderFourteenPointsApart) {
    auto* first = new QLabel("First row");
    auto* second = new QLabel("Second row");
    LinkCard card("Diagnostics", "stethoscope", {first, nullptr, second});
    card.resize(360, 200);
    card.show();
    // The null row is skipped: the header and two labels make three items.
    ASSERT_EQ(card.layout()->count(), 3);
    EXPECT_EQ(card.layout()->spacing(), 14);
    // QRect's bottom is top + height - 1, hence the extra 1. A row from 0 to 19 followed by one at
    // 34 gives 34 - 19 - 1 = 14.
    EXPECT_EQ(second->geometry().top() - first->geometry().bottom() - 1, 14);
    testing::saveScreenshot(card, "VantelyLinkUI/cards", "LinkCardRows");
}

TEST(LinkCardTests, ALongTitleWrapsAndTheCardKeepsItsWidth) {
    LinkCard card("A title far longer than the narrow column it is shown in, so that it must wrap", "link", {});
    card.resize(200, 400);
    card.show();
    const auto* title = &card.header().textLabel();
    // True from a height of two full lines upwards, so the title has wrapped.
    EXPECT_GT(title->height(), 2 * title->fontMetrics().height() - 1);
    EXPECT_LE(title->geometry().right(), card.width() - 22);
    EXPECT_EQ(card.width(), 200);
}

TEST(LinkCardTests, TheBorderStaysInsideThePanel) {
    LinkCard card("Advanced", "wrench.and.screwdriver", {new QLabel("Row")});
    card.resize(300, 120);
    const auto picture = linkCardPicture(card);
    // The rounded corner leaves the very corner empty; the edges are painted
    // up to the last pixel and no further.
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(picture.pixel(150, 0)), 0);
    EXPECT_GT(qAlpha(picture.pixel(150, 119)), 0);
    EXPECT_GT(qAlpha(picture.pixel(0, 60)), 0);
    EXPECT_GT(qAlpha(picture.pixel(299, 60)), 0);
}

}  // namespace
}  // namespace vantely
