#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <cmath>
#include <limits>
#include <memory>

#include "VantelyUI/Qt/VantelyFlowBackground.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"

namespace vantely {
namespace {

const QColor flowBackgroundTestField(224, 239, 255);

QImage flowBackgroundPicture(int width, int height) {
    VantelyFlowBackground background;
    background.resize(width, height);
    QImage picture(background.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    background.render(&picture, {}, {}, QWidget::DrawChildren);
    return picture;
}

// Band 1's crest beyond its crest point, in design units.
QPointF flowBackgroundTestCrest(double t) {
    const QPointF p[] = {{314, 155}, {390, 65}, {426, 73}, {535, 132}};
    const double s = 1 - t;
    return s * s * s * p[0] + 3 * s * s * t * p[1] + 3 * s * t * t * p[2] + t * t * t * p[3];
}

// Where the crest crosses the vertical line at design x, in design units.
double flowBackgroundTestCrestY(double x) {
    double low = 0;
    double high = 1;
    for (int step = 0; step < 60; ++step) {
        const double middle = (low + high) / 2;
        (flowBackgroundTestCrest(middle).x() < x ? low : high) = middle;
    }
    return flowBackgroundTestCrest(low).y();
}

void expectFlowBackgroundColour(const QColor& actual, const QColor& expected, int tolerance) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance);
    EXPECT_NEAR(actual.green(), expected.green(), tolerance);
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
    EXPECT_EQ(actual.alpha(), 255);
}

// How thick, in points, the white highlight is where it crosses column `x`
// at `crestY`: the red light it adds there, measured against the field above
// the crest and the band below it (white at a third adds a third of what each
// lacks of full red), with each side's share of the crossing.
double flowBackgroundHighlightThickness(const QImage& picture, int x, double crestY) {
    const int reach = 8;
    const int top = static_cast<int>(crestY) - reach;
    const int bottom = static_cast<int>(crestY) + reach;
    const double band = picture.pixelColor(x, bottom + 2).red();
    const double field = flowBackgroundTestField.red();
    double added = 0;
    for (int y = top; y < bottom; ++y) added += picture.pixelColor(x, y).red();
    added -= field * (crestY - top) + band * (bottom - crestY);
    // Half the line lies on either side of the crest.
    return added / ((255 - field) / 3 / 2 + (255 - band) / 3 / 2);
}

TEST(VantelyFlowBackground, AtDesignScaleTheFieldRunsAlongTheTopAndTheCrestPeaksNearItsPoint) {
    const auto picture = flowBackgroundPicture(500, 360);
    for (int x = 0; x < picture.width(); ++x) {
        ASSERT_EQ(picture.pixelColor(x, 0), flowBackgroundTestField) << x;
    }
    const double crestY = flowBackgroundTestCrestY(417);
    EXPECT_NEAR(crestY, 87.5, 0.1);
    // Field just above the peak and the highlight's reach, band 1 below it.
    expectFlowBackgroundColour(picture.pixelColor(417, 84), flowBackgroundTestField, 0);
    const auto band = picture.pixelColor(417, 94);
    EXPECT_LT(band.red(), 100);
    EXPECT_EQ(band.blue(), 255);
    // Elsewhere on the crest the peak is lower, so above it at its height is field.
    expectFlowBackgroundColour(picture.pixelColor(330, 88), flowBackgroundTestField, 0);
    expectFlowBackgroundColour(picture.pixelColor(480, 88), flowBackgroundTestField, 0);
}

TEST(VantelyFlowBackground, TheHighlightWidthFollowsTheHorizontalStretchOnly) {
    const struct {
        const char* label;
        QSize size;
        double width;
    } cases[] = {
        {"design scale", {500, 360}, 2},
        {"twice as wide", {1000, 360}, 4},
        {"twice as high", {500, 720}, 2},
    };
    for (const auto& [label, size, width] : cases) {
        SCOPED_TRACE(label);
        EXPECT_DOUBLE_EQ(VantelyFlowBackground::highlightWidth(size.width()), width);
        const auto picture = flowBackgroundPicture(size.width(), size.height());
        const double across = size.width() / 500.0;
        const double down = size.height() / 360.0;
        // At the peak the crest runs level, so its thickness down a column is the line's width.
        const int x = static_cast<int>(std::lround(417 * across));
        const double crestY = flowBackgroundTestCrestY(x / across) * down;
        EXPECT_NEAR(flowBackgroundHighlightThickness(picture, x, crestY), width, 0.4);
        expectFlowBackgroundColour(picture.pixelColor(x, static_cast<int>(crestY - width / 2 - 2)),
                                   flowBackgroundTestField, 0);
    }
}

TEST(VantelyFlowBackground, TheLowestRowsShowBandThreesGradient) {
    const auto picture = flowBackgroundPicture(500, 360);
    for (const int x : {40, 250, 460}) {
        SCOPED_TRACE(x);
        const double y = 359.5;
        const double t = std::clamp(((x + 0.5 - 70) * 380 + (y - 90) * 280) / (380.0 * 380 + 280.0 * 280), 0.0, 1.0);
        const QColor expected(static_cast<int>(std::lround(41 + (8 - 41) * t)),
                              static_cast<int>(std::lround(122 + (59 - 122) * t)),
                              static_cast<int>(std::lround(233 + (150 - 233) * t)));
        expectFlowBackgroundColour(picture.pixelColor(x, 359), expected, 2);
    }
}

TEST(VantelyFlowBackground, PaintsIntoARectangleClippedToIt) {
    QImage picture(300, 200, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    {
        QPainter painter(&picture);
        VantelyFlowBackground::paint(painter, QRectF(50, 40, 100, 72));
    }
    EXPECT_EQ(picture.pixelColor(49, 60), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(150, 60), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(100, 39), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(100, 112), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(50, 40), flowBackgroundTestField);
    EXPECT_LT(picture.pixelColor(149, 111).red(), 100);
}

TEST(VantelyFlowBackground, UnusableSizesPaintNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const QRectF rects[] = {{0, 0, 0, 0},    {0, 0, 100, 0},       {0, 0, -5, 10},
                            {0, 0, nan, 10}, {0, 0, 10, infinity}, {nan, 0, 10, 10}};
    for (const auto& rect : rects) {
        QImage picture(20, 20, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::red);
        {
            QPainter painter(&picture);
            VantelyFlowBackground::paint(painter, rect);
        }
        EXPECT_EQ(picture.pixelColor(5, 5), QColor(Qt::red));
    }
    EXPECT_FALSE(flowBackgroundPicture(1, 1).isNull());
}

TEST(VantelyFlowBackground, IsAbsentFromTheAccessibilityTree) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* background = new VantelyFlowBackground;
    layout->addWidget(background);
    auto* accessible = QAccessible::queryAccessibleInterface(background);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::NoRole);
    EXPECT_TRUE(accessible->state().invisible);
}

TEST(VantelyFlowBackground, Screenshots) {
    testing::saveComponentScreenshots(
        "VantelyFlowBackground", [] { return std::make_unique<VantelyFlowBackground>(); }, QSize(500, 360));
}

}  // namespace
}  // namespace vantely
