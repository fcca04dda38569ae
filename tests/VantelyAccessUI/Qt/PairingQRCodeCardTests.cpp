/*
 * Tests the card widget that shows a pairing code, mostly by painting it into an image without a
 * window and reading single pixels. The painted image is a small red and blue checkerboard, whose
 * cell edges fall on known coordinates at the tested sizes. Inset, square shape, corners, border
 * and accessibility state each have a test. The last test goes from link to renderer to card in a
 * visible window and saves a screenshot.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <optional>

#include "VantelyAccessUI/PairingQRCodeRenderer.hpp"
#include "VantelyAccessUI/Qt/PairingQRCodeCard.hpp"
#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

const QColor pairingQRCodeCardRed(220, 30, 40);
const QColor pairingQRCodeCardBlue(20, 40, 200);

// A 4 × 4 checkerboard of opaque red and blue, top-left red: every enlarged
// pixel must be one of the two, and the cells' edges fall where they should.
RasterImage pairingQRCodeCardCheckerboard() {
    Bytes pixels;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const QColor& colour = (x + y) % 2 == 0 ? pairingQRCodeCardRed : pairingQRCodeCardBlue;
            // The bytes go in as red, green, blue and alpha, row by row from the top: 64 bytes in
            // all.
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(colour.red()),
                                         static_cast<std::uint8_t>(colour.green()),
                                         static_cast<std::uint8_t>(colour.blue()), 255});
        }
    }
    return *RasterImage::create(4, 4, RasterImage::PixelFormat::rgba8Straight, std::move(pixels));
}

QImage pairingQRCodeCardPicture(PairingQRCodeCard& card, QSize size) {
    // grab paints at the widget's current size, so the resize comes first. The tests read the
    // picture by widget coordinates, which fits a device pixel ratio of 1.
    card.resize(size);
    return card.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QColor pairingQRCodeCardAt(const QImage& picture, int x, int y) { return picture.pixelColor(x, y); }

TEST(PairingQRCodeCard, InsetsTheImageByTwelvePointsAndKeepsItsPixelsHard) {
    PairingQRCodeCard card(pairingQRCodeCardCheckerboard());
    const QImage picture = pairingQRCodeCardPicture(card, QSize(300, 300));
    EXPECT_EQ(card.imageRect(), QRectF(12, 12, 276, 276));
    // Each source pixel becomes a 69-point square with no blended edge.
    int blended = 0;
    for (int y = 12; y < 288; ++y) {
        for (int x = 12; x < 288; ++x) {
            const QColor pixel = pairingQRCodeCardAt(picture, x, y);
            // The 276-point square holds 4 cells of 69 a side. At x = 81, y = 12 the cell numbers
            // are 1 and 0, an odd sum, so blue is expected.
            const QColor& expected = ((x - 12) / 69 + (y - 12) / 69) % 2 == 0 ? pairingQRCodeCardRed
                                                                                 : pairingQRCodeCardBlue;
            if (pixel != expected) ++blended;
        }
    }
    // Wrong pixels are counted and checked once, so a shifted edge gives one failure and not
    // thousands.
    EXPECT_EQ(blended, 0);
    // Inside the inset only the white card (the border lies at its edge).
    EXPECT_EQ(pairingQRCodeCardAt(picture, 11, 150), QColor(Qt::white));
    EXPECT_EQ(pairingQRCodeCardAt(picture, 150, 288), QColor(Qt::white));
}

TEST(PairingQRCodeCard, KeepsASquareImageSquareInAWideCard) {
    PairingQRCodeCard card(pairingQRCodeCardCheckerboard());
    const QImage picture = pairingQRCodeCardPicture(card, QSize(400, 250));
    // The inset leaves 376 × 226. The shorter side sets the square, and (400 - 226) / 2 = 87
    // centres it, so its last column is 312.
    EXPECT_EQ(card.imageRect(), QRectF(87, 12, 226, 226));
    EXPECT_EQ(pairingQRCodeCardAt(picture, 86, 100), QColor(Qt::white));
    EXPECT_EQ(pairingQRCodeCardAt(picture, 87, 12), pairingQRCodeCardRed);
    EXPECT_EQ(pairingQRCodeCardAt(picture, 312, 237), pairingQRCodeCardRed);
    EXPECT_EQ(pairingQRCodeCardAt(picture, 313, 100), QColor(Qt::white));
    // No room inside the inset: nothing to draw the image into.
    card.resize(20, 100);
    // 20 - 2 * 12 is below zero, so no width is left.
    EXPECT_TRUE(card.imageRect().isEmpty());
}

TEST(PairingQRCodeCard, RoundsItsCornersByTwentySixPointsWithABlueBorder) {
    PairingQRCodeCard card(pairingQRCodeCardCheckerboard());
    const QImage picture = pairingQRCodeCardPicture(card, QSize(300, 300));
    const QPainterPath outline = continuousRoundedRect(QRectF(0, 0, 300, 300), PairingQRCodeCard::cornerRadius);
    int inside = 0, outside = 0;
    for (int y = 0; y < 45; ++y) {
        for (int x = 0; x < 45; ++x) {
            // The pixel and its neighbours on each side. Where this square crosses the outline
            // neither branch below applies, so smoothed edge pixels are not judged.
            const QRectF around(x - 1.0, y - 1.0, 3, 3);
            const QColor pixel = pairingQRCodeCardAt(picture, x, y);
            if (outline.contains(around)) {
                ++inside;
                EXPECT_EQ(pixel.alpha(), 255) << x << "," << y;
            } else if (!outline.intersects(around)) {
                ++outside;
                // At most the faint shadow shows outside the card.
                EXPECT_LE(pixel.alpha(), 30) << x << "," << y;
            }
        }
    }
    // Without these counts the loop could pass with hardly any of its 2025 pixels judged.
    EXPECT_GT(inside, 500);
    EXPECT_GT(outside, 50);
    // The border: the tint at 10 % over white, a little bluer than the card.
    const QColor border = pairingQRCodeCardAt(picture, 150, 0);
    EXPECT_EQ(border.alpha(), 255);
    // A tint of red 0, green 122 and blue 255 at 10 % turns white into about 229.5, 241.7 and 255;
    // a difference of 3 is allowed.
    EXPECT_NEAR(border.red(), 255 - 0.1 * 255, 3);
    EXPECT_NEAR(border.green(), 255 - 0.1 * (255 - 122), 3);
    EXPECT_EQ(border.blue(), 255);
}

TEST(PairingQRCodeCard, IsHiddenFromAssistiveTechnologies) {
    PairingQRCodeCard card(pairingQRCodeCardCheckerboard());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(accessible, nullptr);
    // The accessible interface still exists, but it reports itself invisible and without a role.
    EXPECT_TRUE(accessible->state().invisible);
    EXPECT_EQ(accessible->role(), QAccessible::NoRole);
}

TEST(PairingQRCodeCard, ShowsALinksCodeOnItsCard) {
    const auto code = PairingQRCodeRenderer::render("https://link.example/join#k3Jd9-sPq2_x7LmWz");
    ASSERT_TRUE(code);
    QWidget screen;
    screen.setAutoFillBackground(true);
    QPalette palette = screen.palette();
    palette.setColor(QPalette::Window, QColor(242, 244, 248));
    screen.setPalette(palette);
    auto* stack = new QVBoxLayout(&screen);
    // These margins leave 400 - 80 = 320 in width and 416 - 40 - 56 = 320 in height, so the card
    // is square.
    stack->setContentsMargins(40, 40, 40, 56);
    auto* card = new PairingQRCodeCard(*code);
    // The layout belongs to screen, so addWidget makes screen the card's parent, and screen
    // deletes the card when it goes out of scope.
    stack->addWidget(card);
    screen.resize(400, 416);
    screen.show();
    // Waits for the card's final width as well as its visibility, so imageRect is read after the
    // layout has done its work.
    ASSERT_TRUE(testing::processEventsUntil([&] { return card->isVisible() && card->width() == 320; }));
    EXPECT_EQ(card->imageRect().width(), card->imageRect().height());
    testing::saveScreenshot(screen, "VantelyAccessUI", "PairingQRCodeCard");
}

}  // namespace
}  // namespace vantely
