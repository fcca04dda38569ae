/*
 * Builds toolbar badges from a UTF-8 label and a high-performance flag, then checks their text,
 * fonts, size and painted colours. The colour checks render a badge into a transparent image and
 * sample pixels at fixed places, which works because the badge measures 25 by 21 pixels. Outline
 * colours are read from the middle of a side and glyph colours from the interior, with a small
 * tolerance for rounding. The last test paints a row of badges at triple scale and saves the
 * picture for a person to look at.
 */
#include <gtest/gtest.h>

#include <QtGui/QFontDatabase>
#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QWidget>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyToolbarModeBadge.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// The badge alone on a transparent picture, so each pixel is its own colour.
QImage toolbarModeBadgePicture(VantelyToolbarModeBadge& badge) {
    QImage picture(badge.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // Passing DrawChildren without DrawWindowBackground keeps the widget's background out of the
    // picture, so unpainted pixels stay at alpha 0.
    badge.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

// The most opaque pixel strictly inside the outline: a point of a glyph.
QColor toolbarModeBadgeInkiestInteriorPixel(const QImage& picture) {
    QColor inkiest(Qt::transparent);
    // A margin of three pixels keeps the outline out of the search: in a 25 by 21 picture it
    // covers x 3 to 21 and y 3 to 17. If nothing is painted there, the result stays transparent,
    // which the empty-label test relies on.
    for (int y = 3; y < picture.height() - 3; ++y) {
        for (int x = 3; x < picture.width() - 3; ++x) {
            if (picture.pixelColor(x, y).alpha() > inkiest.alpha()) {
                inkiest = picture.pixelColor(x, y);
            }
        }
    }
    return inkiest;
}

// Colours pass through 8-bit premultiplied storage and back, which can round a channel, so each
// channel may differ by up to 2.
void expectToolbarModeBadgeColour(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.red(), expected.red(), 2);
    EXPECT_NEAR(actual.green(), expected.green(), 2);
    EXPECT_NEAR(actual.blue(), expected.blue(), 2);
    EXPECT_NEAR(actual.alpha(), expected.alpha(), 2);
}

struct ToolbarModeBadgeLabel {
    std::string label;
    QString shown;
    double pointSize;
};

TEST(VantelyToolbarModeBadge, ShowsTheLabelUpperCasedAtASizeForItsCharacterCount) {
    // The size follows the count of characters as given: none or one gives 12 points, two or more
    // give 10. Sharp s stays at 12 although it is shown as two letters, and a flag made of two
    // code points counts as one. The lone byte 0xFF is not valid UTF-8 and appears as the
    // replacement character.
    const std::vector<ToolbarModeBadgeLabel> labels{
        {"h", "H", 12},
        {"HP", "HP", 10},
        {"", "", 12},
        {"std", "STD", 10},
        // One user-perceived character, counted before upper-casing.
        {"e\u0301", "E\u0301", 12},
        {"\u00DF", "SS", 12},
        {"\U0001F1EB\U0001F1F7", "\U0001F1EB\U0001F1F7", 12},
        {"\xFF", "\uFFFD", 12},
    };
    for (const auto& [label, shown, pointSize] : labels) {
        SCOPED_TRACE(label);
        VantelyToolbarModeBadge badge(label, false);
        EXPECT_EQ(badge.text(), shown);
        EXPECT_EQ(badge.accessibleName(), shown);
        EXPECT_EQ(badge.font().pointSizeF(), pointSize);
        EXPECT_EQ(badge.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        EXPECT_EQ(badge.font().weight(), QFont::DemiBold);
    }
}

TEST(VantelyToolbarModeBadge, TextAndOutlineShareTheModesColour) {
    QColor nearWhite(Qt::white);
    nearWhite.setAlphaF(0.9f);
    for (const auto& [highPerformance, colour] :
         std::vector<std::pair<bool, QColor>>{{true, VantelyTheme::highPerformanceTint()}, {false, nearWhite}}) {
        SCOPED_TRACE(highPerformance);
        VantelyToolbarModeBadge badge("m", highPerformance);
        EXPECT_EQ(badge.foreground(), colour);
        const auto picture = toolbarModeBadgePicture(badge);
        // The middle of each side is the outline's straight stretch.
        for (const auto& edge : {QPoint(12, 0), QPoint(12, 20), QPoint(0, 10), QPoint(24, 10)}) {
            expectToolbarModeBadgeColour(picture.pixelColor(edge), colour);
        }
        // This needs a glyph with at least one fully covered pixel, since a partly covered one
        // would have a lower alpha than the text colour.
        expectToolbarModeBadgeColour(toolbarModeBadgeInkiestInteriorPixel(picture), colour);
    }
}

TEST(VantelyToolbarModeBadge, AnEmptyLabelIsAnEmptyOutlinedBox) {
    VantelyToolbarModeBadge badge("", true);
    const auto picture = toolbarModeBadgePicture(badge);
    EXPECT_EQ(toolbarModeBadgeInkiestInteriorPixel(picture).alpha(), 0);
    expectToolbarModeBadgeColour(picture.pixelColor(12, 0), VantelyTheme::highPerformanceTint());
}

TEST(VantelyToolbarModeBadge, KeepsItsSizeWhateverTheLabelsLength) {
    // The holder owns the layout and, once added, the badge, so both are deleted with it at the
    // end of the test.
    QWidget holder;
    auto* layout = new QHBoxLayout(&holder);
    auto* badge = new VantelyToolbarModeBadge("a rather long mode label", true);
    layout->addWidget(badge);
    // The holder is far larger than the badge, so a badge without a fixed size could be stretched
    // by the layout.
    holder.resize(400, 100);
    holder.show();
    testing::processPendingEvents();
    EXPECT_EQ(badge->size(), QSize(25, 21));
    EXPECT_EQ(badge->minimumSize(), QSize(25, 21));
    EXPECT_EQ(badge->maximumSize(), QSize(25, 21));
    const auto picture = toolbarModeBadgePicture(*badge);
    EXPECT_EQ(picture.size(), QSize(25, 21));
    expectToolbarModeBadgeColour(picture.pixelColor(0, 10), VantelyTheme::highPerformanceTint());
    expectToolbarModeBadgeColour(picture.pixelColor(24, 10), VantelyTheme::highPerformanceTint());
}

TEST(VantelyToolbarModeBadge, Screenshot) {
    QWidget toolbar;
    QPalette palette = toolbar.palette();
    palette.setColor(QPalette::Window, QColor(38, 40, 46));
    toolbar.setPalette(palette);
    toolbar.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&toolbar);
    for (const auto& [label, highPerformance] : std::vector<std::pair<std::string, bool>>{
             {"h", true}, {"s", false}, {"hp", true}, {"std", false}, {"", true}, {"\u00e9", false}}) {
        layout->addWidget(new VantelyToolbarModeBadge(label, highPerformance));
    }
    // The toolbar is never shown, so its size has to be taken from the layout here, before the
    // picture is sized from it.
    toolbar.adjustSize();
    // At three pixels a point, so the outline's corners can be judged.
    QImage picture(toolbar.size() * 3, QImage::Format_ARGB32_Premultiplied);
    // With this ratio the painter keeps working in logical units, so a 25 by 21 badge covers 75 by
    // 63 pixels.
    picture.setDevicePixelRatio(3);
    toolbar.render(&picture);
    EXPECT_TRUE(std::filesystem::exists(testing::saveScreenshot(picture, "VantelyUI", "toolbar-mode-badges")));
}

}  // namespace
}  // namespace vantely
