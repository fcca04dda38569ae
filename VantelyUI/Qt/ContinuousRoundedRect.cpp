#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"

#include <QtCore/QRectF>

#include <algorithm>
#include <array>
#include <cmath>

#include "VantelyUI/Qt/DrawableRect.hpp"

namespace vantely {
namespace {

// One corner in its own frame: the vertex, a unit vector back along the side
// that arrives and one along the side that leaves.
struct ContinuousCorner {
    QPointF vertex;
    QPointF arriving;
    QPointF leaving;

    QPointF at(double radius, double back, double forward) const {
        return vertex + arriving * (back * radius) + leaving * (forward * radius);
    }
};

// The control points of one corner, in multiples of the radius from the
// vertex (back along the arriving side, forward along the leaving one),
// mirrored about the corner's diagonal.
struct ContinuousCornerCurve {
    std::array<double, 2> control1;
    std::array<double, 2> control2;
    std::array<double, 2> end;
};
constexpr std::array<ContinuousCornerCurve, 3> continuousCornerCurves{{
    {{1.08849299, 0}, {0.86840701, 0.02263096}, {0.63149399, 0.07491100}},
    {{0.37282401, 0.16905001}, {0.16905001, 0.37282401}, {0.07491100, 0.63149399}},
    {{0.02263096, 0.86840701}, {0, 1.08849299}, {0, continuousCornerExtent}},
}};

}  // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, double cornerRadius) {
    QPainterPath path;
    if (!isDrawableRect(rect)) {
        return path;
    }
    if (!std::isfinite(cornerRadius) || cornerRadius <= 0) {
        path.addRect(rect);
        return path;
    }
    const double radius = std::min(cornerRadius, std::min(rect.width(), rect.height()) / 2 / continuousCornerExtent);
    // Clockwise on screen (y grows downwards), from the top side.
    const std::array<ContinuousCorner, 4> corners{{
        {rect.topRight(), {-1, 0}, {0, 1}},
        {rect.bottomRight(), {0, -1}, {-1, 0}},
        {rect.bottomLeft(), {1, 0}, {0, -1}},
        {rect.topLeft(), {0, 1}, {1, 0}},
    }};
    path.moveTo(corners.back().at(radius, 0, continuousCornerExtent));
    for (const auto& corner : corners) {
        path.lineTo(corner.at(radius, continuousCornerExtent, 0));
        for (const auto& curve : continuousCornerCurves) {
            path.cubicTo(corner.at(radius, curve.control1[0], curve.control1[1]),
                         corner.at(radius, curve.control2[0], curve.control2[1]),
                         corner.at(radius, curve.end[0], curve.end[1]));
        }
    }
    path.closeSubpath();
    return path;
}

}  // namespace vantely
