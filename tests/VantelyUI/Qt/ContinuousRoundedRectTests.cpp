/*
 * Checks the rounded outline through the painter path it returns, mostly by its bounding box and
 * by asking whether chosen points lie inside. Two path elements are read by index as well: element
 * 0 is where the straight top side begins and element 1 is where it ends, so these tests also
 * depend on the order in which the outline is built. The last two tests cover radii and rectangles
 * for which no corner can be drawn.
 */
#include <gtest/gtest.h>

#include <QtCore/QRectF>

#include <cmath>
#include <limits>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"

namespace vantely {
namespace {

// Where the outline leaves the top side into the top-right corner: the last
// point of the straight stretch that starts the path.
double continuousRectTopStraightEnd(const QPainterPath& path) { return path.elementAt(1).x; }

TEST(ContinuousRoundedRect, OutlinesTheRectangleWithSmoothedCorners) {
    const QRectF rect(10, 20, 200, 100);
    const auto path = continuousRoundedRect(rect, 12);
    EXPECT_EQ(path.boundingRect(), rect);
    EXPECT_TRUE(path.contains(rect.center()));
    // Near each vertex lies outside; along each side's middle inside.
    for (const auto& vertex : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
        // Dividing by the full diagonal gives a vector half a unit long, so twice it probes one
        // unit in from the vertex: here (100, 50) / 223.6 is about (0.447, 0.224).
        const auto inward = (rect.center() - vertex) / std::hypot(rect.width(), rect.height());
        EXPECT_FALSE(path.contains(vertex + inward * 2)) << vertex.x() << "," << vertex.y();
    }
    for (const auto& middle : {QPointF(110, 20.5), QPointF(110, 119.5), QPointF(10.5, 70), QPointF(209.5, 70)}) {
        EXPECT_TRUE(path.contains(middle)) << middle.x() << "," << middle.y();
    }
    // The corner runs 1.52866 radii along each side from the vertex.
    EXPECT_NEAR(path.elementAt(0).x, 10 + 12 * continuousCornerExtent, 1e-9);
    EXPECT_NEAR(continuousRectTopStraightEnd(path), 210 - 12 * continuousCornerExtent, 1e-9);
}

TEST(ContinuousRoundedRect, IsSymmetricAboutBothAxes) {
    const QRectF rect(0, 0, 160, 90);
    const auto path = continuousRoundedRect(rect, 18);
    // At radius 18 a corner runs about 27.5 along each side, so a grid reaching 28.75 crosses the
    // whole curve.
    for (double x = 0.25; x < 30; x += 1.5) {
        for (double y = 0.25; y < 30; y += 1.5) {
            const bool inside = path.contains(QPointF(x, y));
            EXPECT_EQ(path.contains(QPointF(160 - x, y)), inside);
            EXPECT_EQ(path.contains(QPointF(x, 90 - y)), inside);
            EXPECT_EQ(path.contains(QPointF(160 - x, 90 - y)), inside);
        }
    }
}

TEST(ContinuousRoundedRect, ALargeRadiusIsCappedAtHalfTheShorterSide) {
    // The largest finite double is still a radius to cap at 20, and scaling it by the corner
    // extent before capping would overflow.
    for (const double radius : {30.0, 1000.0, std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(radius);
        const QRectF rect(0, 0, 100, 40);
        const auto path = continuousRoundedRect(rect, radius);
        EXPECT_EQ(path.boundingRect(), rect);
        // Each corner reaches 20 along the sides: a capsule.
        EXPECT_NEAR(path.elementAt(0).x, 20, 1e-9);
        EXPECT_NEAR(continuousRectTopStraightEnd(path), 80, 1e-9);
        EXPECT_TRUE(path.contains(QPointF(50, 20)));
        EXPECT_FALSE(path.contains(QPointF(1, 1)));
    }
}

TEST(ContinuousRoundedRect, NoRadiusGivesThePlainRectangle) {
    const QRectF rect(5, 5, 50, 30);
    // Infinity counts as no radius, unlike the huge finite values above, which are capped.
    for (const double radius : {0.0, -4.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(radius);
        const auto path = continuousRoundedRect(rect, radius);
        EXPECT_EQ(path.boundingRect(), rect);
        EXPECT_TRUE(path.contains(QPointF(5.1, 5.1)));
        EXPECT_TRUE(path.contains(QPointF(54.9, 34.9)));
    }
}

TEST(ContinuousRoundedRect, AnEmptyOrNonFiniteRectangleGivesAnEmptyPath) {
    const double nan = std::nan("");
    for (const auto& rect : {QRectF(), QRectF(0, 0, 0, 10), QRectF(0, 0, 10, -1), QRectF(nan, 0, 10, 10),
                             QRectF(0, 0, std::numeric_limits<double>::infinity(), 10)}) {
        EXPECT_TRUE(continuousRoundedRect(rect, 8).isEmpty());
    }
}

}  // namespace
}  // namespace vantely
