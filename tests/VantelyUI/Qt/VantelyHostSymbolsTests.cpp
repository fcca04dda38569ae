/*
 * Checks the drawn host symbols and the two computer illustrations, by geometry and by pixels.
 * Path tests ask HostSymbolShape for the middle line of a symbol in a chosen rectangle. Picture
 * tests render a widget into a transparent image and read alpha or colour at positions worked out
 * from the drawing's measurements. The rest cover refused sizes, the accessibility tree and the
 * saved screenshots.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QWidget>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "VantelyUI/Qt/HostSymbolShape.hpp"
#include "VantelyUI/Qt/VantelyHostSymbols.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"

namespace vantely {
namespace {

using HostSymbolTestKind = HostSymbolKind;
using HostIllustrationHardware = VantelyComputerIllustration::Hardware;

constexpr HostSymbolTestKind hostSymbolTestKinds[] = {HostSymbolTestKind::tag, HostSymbolTestKind::network,
                                                      HostSymbolTestKind::folder, HostSymbolTestKind::group,
                                                      HostSymbolTestKind::display};

// The image takes the widget's size and keeps a pixel ratio of 1, so a point and a pixel index are
// the same thing in these tests. DrawWindowBackground is left out because a painted background
// would give untouched pixels an alpha above 0.
QImage hostSymbolPicture(QWidget& widget) {
    QImage picture(widget.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    widget.render(&picture, {}, {}, QWidget::DrawChildren);
    return picture;
}

int hostSymbolAlpha(const QImage& picture, int x, int y) { return picture.pixelColor(x, y).alpha(); }

TEST(VantelyHostSymbol, AtSize48TheLineIs3Point6WideAndTheNetworksUpperBoxSpans17To31By5To16) {
    VantelyHostSymbol symbol(HostSymbolTestKind::network, 48);
    EXPECT_EQ(symbol.size(), QSize(48, 48));
    EXPECT_DOUBLE_EQ(symbol.lineWidth(), 3.6);
    // The path is the middle of the line, not its outer edge. At size 48 a grid unit is 2 points,
    // so grid (8.5, 2.5) to (15.5, 8) becomes (17, 5) to (31, 16).
    const auto upper =
        HostSymbolShape{HostSymbolTestKind::network}.path(QRectF(0, 0, 48, 48)).toSubpathPolygons().front();
    EXPECT_EQ(upper.boundingRect(), QRectF(QPointF(17, 5), QPointF(31, 16)));

    const auto picture = hostSymbolPicture(symbol);
    // Across the left side at mid-height: the line runs from 15.2 to 18.8.
    const struct {
        int x;
        int alpha;
    } across[] = {{14, 0}, {15, 204}, {16, 255}, {17, 255}, {18, 204}, {19, 0},
                  {24, 0}, {29, 204}, {30, 255}, {31, 255}, {32, 204}, {33, 0}};
    // Half of 3.6 lies on each side of x = 17. Pixel 15 is covered from 15.2 to 16, and 0.8 × 255
    // = 204; pixels 16 and 17 are full. Column 24 is inside the box and stays empty because the
    // symbol is stroked, not filled.
    for (const auto& [x, alpha] : across) EXPECT_NEAR(hostSymbolAlpha(picture, x, 10), alpha, 3) << x;
    // Down the top side at the centre: from 3.2 to 6.8; the stem below the box starts at 16.
    const struct {
        int y;
        int alpha;
    } down[] = {{2, 0}, {3, 204}, {4, 255}, {5, 255}, {6, 204}, {7, 0}, {10, 0}};
    for (const auto& [y, alpha] : down) EXPECT_NEAR(hostSymbolAlpha(picture, 24, y), alpha, 3) << y;
    EXPECT_EQ(picture.pixelColor(24, 20).rgb(), VantelyTheme::accent().rgb());
}

TEST(VantelyHostSymbol, TheGridStretchesOntoTheRectangleOnEachAxis) {
    const QRectF rect(10, 20, 48, 24);
    // The network's stem runs from grid (12, 8) to (12, 12).
    const auto network = HostSymbolShape{HostSymbolTestKind::network}.path(rect);
    bool stemEnd = false;
    for (int index = 0; index < network.elementCount(); ++index) {
        // Width 48 and height 24 scale x by 2 and y by 1, so grid (12, 12) becomes (10 + 24, 20 +
        // 12) = (34, 32). Searching every element keeps the test independent of drawing order.
        stemEnd = stemEnd || QPointF(network.elementAt(index)) == QPointF(34, 32);
    }
    EXPECT_TRUE(stemEnd);
    // The group's corners, grid (3, 2) to (21, 22).
    EXPECT_EQ(HostSymbolShape{HostSymbolTestKind::group}.path(rect).boundingRect(),
              QRectF(QPointF(16, 22), QPointF(52, 42)));
    // The display's box, grid (2.5, 3.5) 19 × 13, keeps its corners inside the stretched box.
    const auto display =
        HostSymbolShape{HostSymbolTestKind::display}.path(rect).toSubpathPolygons().front().boundingRect();
    EXPECT_EQ(display, QRectF(15, 23.5, 38, 13));
}

TEST(VantelyHostSymbol, EveryKindStaysOnItsGridAndUnusableRectanglesGiveNothing) {
    for (const auto kind : hostSymbolTestKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto path = HostSymbolShape{kind}.path(QRectF(0, 0, 24, 24));
        EXPECT_FALSE(path.isEmpty());
        // The middle line keeps two units from the grid's edge, which leaves room for the outer
        // half of the stroke: 1.8 points at size 48, or 0.9 units.
        EXPECT_TRUE(QRectF(2, 2, 20, 20).contains(path.boundingRect()));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // One defect each: zero width, negative width, NaN width, infinite origin, infinite height.
    // The answer has to be an empty path, not one with coordinates that are not finite.
    for (const QRectF& rect : {QRectF(0, 0, 0, 10), QRectF(0, 0, -4, 4), QRectF(0, 0, nan, 4),
                               QRectF(infinity, 0, 4, 4), QRectF(0, 0, 4, infinity)}) {
        EXPECT_TRUE(HostSymbolShape{HostSymbolTestKind::tag}.path(rect).isEmpty());
    }
    for (const double size : {0.0, -3.0, nan, infinity}) {
        VantelyHostSymbol symbol(HostSymbolTestKind::folder, size);
        EXPECT_EQ(symbol.symbolSize(), 0);
        EXPECT_EQ(symbol.sizeHint(), QSize(0, 0));
    }
    EXPECT_EQ(VantelyHostSymbol(HostSymbolTestKind::folder, 1e9).symbolSize(), VantelyHostSymbol::maximumSize);
}

TEST(VantelyHostSymbol, TheTagsHoleStaysARing) {
    const auto tag = HostSymbolShape{HostSymbolTestKind::tag}.path(QRectF(0, 0, 24, 24));
    EXPECT_EQ(tag.toSubpathPolygons().size(), 2u);
    // Ten points a grid unit: the hole's centre (8.25, 8.25), its ring 12.5 out.
    VantelyHostSymbol symbol(HostSymbolTestKind::tag, 240);
    const auto picture = hostSymbolPicture(symbol);
    EXPECT_EQ(hostSymbolAlpha(picture, 82, 82), 0);
    EXPECT_EQ(hostSymbolAlpha(picture, 95, 82), 255);
    EXPECT_EQ(hostSymbolAlpha(picture, 70, 82), 255);
    EXPECT_EQ(hostSymbolAlpha(picture, 82, 95), 255);
    // Inside the tag, away from every line, nothing is filled.
    EXPECT_EQ(hostSymbolAlpha(picture, 140, 100), 0);
    EXPECT_EQ(hostSymbolAlpha(picture, 90, 140), 0);
}

// The rows and columns a picture covers.
QRect hostSymbolCovered(const QImage& picture) {
    QRect covered;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Any alpha above 0 counts, so a pixel touched only by a soft edge is included.
            // Uniting with a null QRect gives the other rectangle, so the first hit starts the
            // bounds and a blank picture returns a null rectangle.
            if (hostSymbolAlpha(picture, x, y) > 0) covered |= QRect(x, y, 1, 1);
        }
    }
    return covered;
}

TEST(VantelyComputerIllustration, BothVariantsAre112By86) {
    for (const auto hardware : {HostIllustrationHardware::monitor, HostIllustrationHardware::blueIMac}) {
        VantelyComputerIllustration illustration(hardware);
        EXPECT_EQ(illustration.size(), QSize(112, 86));
        EXPECT_EQ(illustration.sizeHint(), QSize(112, 86));
        EXPECT_EQ(illustration.minimumSize(), illustration.maximumSize());
        EXPECT_EQ(illustration.hardware(), hardware);
    }
}

TEST(VantelyComputerIllustration, TheMonitorStackIsCentred) {
    VantelyComputerIllustration illustration(HostIllustrationHardware::monitor);
    const auto picture = hostSymbolPicture(illustration);
    // 104 wide and 66 + 9 + 2 high, from (4, 4.5) to (108, 81.5).
    EXPECT_EQ(hostSymbolCovered(picture), QRect(QPoint(4, 4), QPoint(107, 81)));
    for (const int x : {4, 107}) EXPECT_GT(hostSymbolAlpha(picture, x, 40), 200) << x;
    // The bezel's outline is accent; the miniature window (25.5, 17.5) to (86.5, 57.5) white.
    EXPECT_EQ(picture.pixelColor(4, 40).rgb(), VantelyTheme::accent().rgb());
    EXPECT_EQ(picture.pixelColor(80, 54).rgb(), QColor(Qt::white).rgb());
    EXPECT_NE(picture.pixelColor(80, 58).rgb(), QColor(Qt::white).rgb());
    // The neck (51.5 to 60.5) and the foot (37 to 75) below the screen.
    EXPECT_EQ(picture.pixelColor(56, 75).rgb(), VantelyTheme::accent().rgb());
    EXPECT_EQ(hostSymbolAlpha(picture, 50, 75), 0);
    EXPECT_EQ(picture.pixelColor(56, 80).rgb(), VantelyTheme::accent().rgb());
    EXPECT_EQ(hostSymbolAlpha(picture, 36, 80), 0);
}

TEST(VantelyComputerIllustration, TheBlueComputersScreenShowsTheBackdropAndTheWindow) {
    VantelyComputerIllustration illustration(HostIllustrationHardware::blueIMac);
    const auto picture = hostSymbolPicture(illustration);
    // The screen from (7.79, 2.76) to (104.21, 56.95): the backdrop's field at its
    // upper left, the window's card at its centre, nothing of them past its right edge.
    EXPECT_EQ(picture.pixelColor(10, 5), QColor(224, 239, 255));
    EXPECT_EQ(picture.pixelColor(56, 30).rgb(), QColor(Qt::white).rgb());
    EXPECT_NE(picture.pixelColor(105, 5), QColor(224, 239, 255));
    // The artwork spans the 102-point frame centred across the picture.
    const auto covered = hostSymbolCovered(picture);
    // (112 − 102) / 2 = 5, so the frame runs from 5 to 107 and its last column is 106.
    EXPECT_GE(covered.left(), 5);
    EXPECT_LE(covered.right(), 106);
    EXPECT_GE(covered.height(), 60);
}

TEST(VantelyHostSymbols, AreAbsentFromTheAccessibilityTree) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    std::vector<QWidget*> pictures{new VantelyHostSymbol(HostSymbolTestKind::display, 24),
                                   new VantelyComputerIllustration(HostIllustrationHardware::monitor),
                                   new VantelyComputerIllustration(HostIllustrationHardware::blueIMac)};
    for (auto* picture : pictures) {
        // The layout makes each picture a child of the window, which then deletes it; the vector
        // only borrows the pointers.
        row->addWidget(picture);
        auto* accessible = QAccessible::queryAccessibleInterface(picture);
        ASSERT_NE(accessible, nullptr);
        // Qt still hands out an interface for the widget. NoRole together with the invisible state
        // is what tells assistive tools to pass over it.
        EXPECT_EQ(accessible->role(), QAccessible::NoRole);
        EXPECT_TRUE(accessible->state().invisible);
    }
}

TEST(VantelyHostSymbols, Screenshots) {
    testing::saveComponentScreenshots("VantelyHostSymbol", [] {
        auto row = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(row.get());
        for (const auto kind : hostSymbolTestKinds) layout->addWidget(new VantelyHostSymbol(kind, 48));
        return row;
    });
    testing::saveComponentScreenshots("VantelyComputerIllustration", [] {
        auto row = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(row.get());
        layout->addWidget(new VantelyComputerIllustration(HostIllustrationHardware::monitor));
        layout->addWidget(new VantelyComputerIllustration(HostIllustrationHardware::blueIMac));
        return row;
    });
}

}  // namespace
}  // namespace vantely
