/*
 * Checks the cursor mode illustration by rendering the widget into images and comparing pixels
 * with a bare VantelyFlowBackground of the same size. Picture and backdrop share one format and
 * one pixel a point, so a difference between them is something the illustration drew: arrow, halo,
 * shadow, rings or trail. Positions mostly come from cursorFrame(), which depends on the size and
 * the mode, so a test resizes first and reads the frame again after switching modes. The shadow
 * function is tested by itself on a one-pixel line.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyCursorModeIllustration.hpp"
#include "VantelyUI/Qt/VantelyCursorModeIllustrationShadow.hpp"
#include "VantelyUI/Qt/VantelyFlowBackground.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"

namespace vantely {
namespace {

constexpr QSize cursorModeTestSize{200, 100};

// DrawChildren without DrawWindowBackground keeps Qt from filling the widget's background first,
// so the clear ground shows wherever the widget paints nothing.
QImage cursorModePicture(VantelyCursorModeIllustration& illustration) {
    QImage picture(illustration.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    illustration.render(&picture, {}, {}, QWidget::DrawChildren);
    return picture;
}

QImage cursorModeBackdrop(QSize size) {
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    VantelyFlowBackground::paint(painter, QRectF(QPointF(), size));
    return picture;
}

// Sums the red, green and blue differences, from 0 for equal colours to 765 for black against
// white. Alpha is left out.
int cursorModeDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// How far the picture departs from the bare backdrop in the 3 × 3 pixels
// round `point`: a line one point wide falls on one of them.
int cursorModeMark(const QImage& picture, const QImage& backdrop, QPointF point) {
    // Takes the strongest of the nine pixels rather than their sum, so one hit counts in full and
    // faint neighbours can't add up to a mark. The point must lie at least a pixel inside both
    // images, as pixelColor needs valid coordinates.
    int mark = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = static_cast<int>(std::floor(point.x())) + dx;
            const int y = static_cast<int>(std::floor(point.y())) + dy;
            mark = std::max(mark, cursorModeDistance(picture.pixelColor(x, y), backdrop.pixelColor(x, y)));
        }
    }
    return mark;
}

TEST(VantelyCursorModeIllustration, CentresTheCursorPerMode) {
    // The centre scales with the size: 0.28 of the width for direct touch, 0.66 for the other
    // mode, and 0.39 of the height in both. For 400 × 300 that is 112 and 117.
    EXPECT_EQ(VantelyCursorModeIllustration::cursorCentre(QSizeF(cursorModeTestSize), true), QPointF(56, 39));
    EXPECT_EQ(VantelyCursorModeIllustration::cursorCentre(QSizeF(cursorModeTestSize), false), QPointF(132, 39));
    EXPECT_EQ(VantelyCursorModeIllustration::cursorCentre(QSizeF(400, 300), true), QPointF(112, 117));

    VantelyCursorModeIllustration illustration(true);
    illustration.resize(cursorModeTestSize);
    EXPECT_EQ(illustration.cursorFrame().center(), QPointF(56, 39));
    EXPECT_EQ(illustration.cursorFrame().height(), VantelyCursorModeIllustration::cursorPointSize);
    illustration.setDirectTouch(false);
    EXPECT_FALSE(illustration.isDirectTouch());
    EXPECT_EQ(illustration.cursorFrame().center(), QPointF(132, 39));
}

TEST(VantelyCursorModeIllustration, DrawsTheBlackArrowWithAHaloAndAShadowAtItsFrame) {
    // The reference is the same symbol in black at one pixel a point, so its pixel (x, y) can be
    // looked up in the picture at the frame's corner plus (x, y).
    const auto symbol =
        SymbolImage(VantelyCursorModeIllustration::cursorSymbolName, VantelyCursorModeIllustration::cursorPointSize,
                    SymbolWeight::regular, QColor(Qt::black))
            .render(1);
    ASSERT_FALSE(symbol.isNull()) << "the bundle lacks the cursor symbol";
    VantelyCursorModeIllustration illustration(true);
    illustration.resize(cursorModeTestSize);
    const auto picture = cursorModePicture(illustration);
    const auto backdrop = cursorModeBackdrop(cursorModeTestSize);
    const auto frame = illustration.cursorFrame();
    // That lookup holds just when the frame has the symbol's size and starts on a whole pixel. A
    // half-pixel corner would blend neighbouring pixels and make the comparisons below
    // meaningless, hence the assertions.
    ASSERT_EQ(frame.size(), QSizeF(symbol.size()));
    const QPoint origin = frame.topLeft().toPoint();
    ASSERT_EQ(QPointF(origin), frame.topLeft());
    int inked = 0;
    int haloed = 0;
    int shaded = 0;
    for (int y = 0; y < symbol.height(); ++y) {
        for (int x = 0; x < symbol.width(); ++x) {
            const QPoint at = origin + QPoint(x, y);
            const auto alpha = qAlpha(symbol.pixel(x, y));
            if (alpha == 255) {
                ++inked;
                ASSERT_EQ(picture.pixelColor(at).rgb(), QColor(Qt::black).rgb()) << x << "," << y;
                continue;
            }
            // Partly covered edge pixels let what lies beneath the arrow show through, so the halo
            // is looked for here.
            if (alpha > 0) {
                // Black (the arrow, its shadow) only darkens the bluish
                // field; white from the halo pales it, raising red against blue.
                const auto pixel = picture.pixelColor(at);
                const auto bare = backdrop.pixelColor(at);
                // Darkening scales red and blue alike and leaves this near 0; white does not. With
                // a bare red of 100 and blue of 200, halving both gives 50 - 100 × 0.5 = 0, while
                // going halfway to white gives about 178 - 228 × 0.5 = 64. The margin of 2 absorbs
                // rounding to eight bits.
                const double whiteness = pixel.red() - pixel.blue() * bare.redF() / bare.blueF();
                haloed += whiteness > 2 ? 1 : 0;
            }
            // The shadow falls a point down: clear pixels two below solid ink are darker.
            if (alpha == 0 && y >= 2 && qAlpha(symbol.pixel(x, y - 2)) == 255) {
                shaded += picture.pixelColor(at).lightness() < backdrop.pixelColor(at).lightness() ? 1 : 0;
            }
        }
    }
    // These counts keep the loop from passing without having met a single pixel of the kind it
    // checks.
    EXPECT_GT(inked, 20);
    EXPECT_GT(haloed, 20);
    EXPECT_GT(shaded, 0);
    // The arrow's ink stays within its frame.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, y).lightness() < 10) {
                // Adding 0.5 tests the pixel's centre, so a pixel touching the frame's edge is
                // judged by where most of it lies.
                ASSERT_TRUE(frame.contains(QPointF(x + 0.5, y + 0.5))) << x << "," << y;
            }
        }
    }
}

TEST(VantelyCursorModeIllustration, EachModeDrawsItsOwnDecorationAtTheArrowsTip) {
    VantelyCursorModeIllustration illustration(true);
    illustration.resize(cursorModeTestSize);
    const auto backdrop = cursorModeBackdrop(cursorModeTestSize);
    // The rings centre four points right of and three below the frame's corner.
    const QPointF tip = illustration.cursorFrame().topLeft() + QPointF(4, 3);
    // Offsets from the tip with the least mark expected there: an inner ring at radius 9 must
    // differ by 40, an outer one at radius 15 by 15.
    const struct {
        QPointF offset;
        int least;
    } ringPoints[] = {{{-9, 0}, 40}, {{0, -9}, 40}, {{9, 0}, 40}, {{-15, 0}, 15}, {{0, -15}, 15}, {{15, 0}, 15}};
    auto picture = cursorModePicture(illustration);
    for (const auto& [offset, least] : ringPoints) {
        SCOPED_TRACE(offset.x());
        SCOPED_TRACE(offset.y());
        EXPECT_GE(cursorModeMark(picture, backdrop, tip + offset), least);
    }

    // The trail's end and the arrowhead lie left of the moved arrow's tip; its
    // faint start far down to the left.
    illustration.setDirectTouch(false);
    picture = cursorModePicture(illustration);
    // The frame moved with the mode, so its corner is read again, while `tip` deliberately keeps
    // the direct touch position for the last loop.
    const QPointF corner = illustration.cursorFrame().topLeft();
    // The three points share the offset (-36, -2) from the corner; the first then lies at (-5, 3)
    // from it, the last at (-35, 27).
    EXPECT_GE(cursorModeMark(picture, backdrop, corner + QPointF(-36, -2) + QPointF(31, 5)), 60);
    EXPECT_GE(cursorModeMark(picture, backdrop, corner + QPointF(-36, -2) + QPointF(28.4, 1.6)), 30);
    EXPECT_GE(cursorModeMark(picture, backdrop, corner + QPointF(-36, -2) + QPointF(1, 29)), 8);
    // The rings went with the other mode.
    for (const auto& [offset, least] : ringPoints) {
        // Zero means the nine pixels equal the backdrop exactly, so neither leftover rings nor the
        // trail may reach the old place.
        EXPECT_EQ(cursorModeMark(picture, backdrop, tip + offset), 0);
    }
}

TEST(VantelyCursorModeIllustration, StaysInsideItsBoundsAndToleratesTinySizes) {
    VantelyCursorModeIllustration illustration(false);
    illustration.resize(60, 40);
    QImage picture(100, 80, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    // The widget is drawn at (20, 20) in a larger red image, leaving a border of 20 pixels on each
    // side. Paint spilling over the widget's edge, such as a shadow or trail, would change that
    // red.
    illustration.render(&picture, QPoint(20, 20), {}, QWidget::DrawChildren);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (!QRect(20, 20, 60, 40).contains(x, y)) {
                ASSERT_EQ(picture.pixelColor(x, y), QColor(Qt::red)) << x << "," << y;
            }
        }
    }
    for (const QSize size : {QSize(0, 0), QSize(1, 1), QSize(3, 200)}) {
        illustration.resize(size);
        EXPECT_TRUE(std::isfinite(illustration.cursorFrame().center().x()));
        // An image of 0 × 0 is null and can't be painted on, so that size checks the geometry
        // alone.
        if (!size.isEmpty()) {
            EXPECT_FALSE(cursorModePicture(illustration).isNull());
        }
    }
}

TEST(VantelyCursorModeIllustration, ShadowsBlurCoverageAndKeepItsAmount) {
    // A line one pixel wide down the middle, blurred across.
    QImage line(41, 41, QImage::Format_ARGB32_Premultiplied);
    line.fill(Qt::transparent);
    for (int y = 0; y < line.height(); ++y) line.setPixelColor(20, y, Qt::black);
    QColor tint(255, 0, 0);
    tint.setAlphaF(0.5f);
    // The line runs the full height, so at row 20 blurring along it changes nothing and the spread
    // across can be measured alone.
    const auto shadow = cursorModeShadow(line, 2, tint);
    ASSERT_EQ(shadow.size(), line.size());
    double across = 0;
    for (int x = 0; x < shadow.width(); ++x) across += shadow.pixelColor(x, 20).alphaF();
    // Blurring moves coverage about without losing any: one fully covered pixel times the tint's
    // alpha of 0.5 must still add up to 0.5 over the row.
    EXPECT_NEAR(across, 0.5, 0.02);
    EXPECT_EQ(shadow.pixelColor(20, 20).red(), 255);
    EXPECT_GT(shadow.pixelColor(22, 20).alpha(), 0);
    EXPECT_LT(shadow.pixelColor(22, 20).alpha(), shadow.pixelColor(20, 20).alpha());
    // Six pixels from the line is past the blur's reach at one pixel a point. The same pixel is
    // read again below at a ratio of 2, where it must be covered.
    EXPECT_EQ(shadow.pixelColor(26, 20).alpha(), 0);
    // At two pixels a point the same radius spreads twice as far.
    line.setDevicePixelRatio(2);
    EXPECT_GT(cursorModeShadow(line, 2, tint).pixelColor(26, 20).alpha(), 0);
    // No usable radius keeps the coverage as it is.
    EXPECT_EQ(cursorModeShadow(line, std::nan(""), tint).pixelColor(20, 20).alpha(), 128);
    EXPECT_EQ(cursorModeShadow(line, std::nan(""), tint).pixelColor(21, 20).alpha(), 0);
    EXPECT_TRUE(cursorModeShadow(QImage(), 1, tint).isNull());
}

TEST(VantelyCursorModeIllustration, IsAbsentFromTheAccessibilityTree) {
    VantelyCursorModeIllustration illustration(true);
    // Qt keeps the interface in its own cache, so the test must not delete it.
    auto* accessible = QAccessible::queryAccessibleInterface(&illustration);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::NoRole);
    EXPECT_TRUE(accessible->state().invisible);
}

TEST(VantelyCursorModeIllustration, Screenshots) {
    for (const bool isDirectTouch : {true, false}) {
        testing::saveComponentScreenshots(
            isDirectTouch ? "VantelyCursorModeIllustrationDirectTouch" : "VantelyCursorModeIllustrationTrail",
            [isDirectTouch] { return std::make_unique<VantelyCursorModeIllustration>(isDirectTouch); },
            QSize(240, 120));
    }
}

}  // namespace
}  // namespace vantely
