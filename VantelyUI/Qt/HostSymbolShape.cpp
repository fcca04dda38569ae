/*
 * Builds the line pictograms for host entries on a fixed grid and maps them onto the rectangle
 * asked for. path() rejects a rectangle that cannot be drawn, picks the grid outline by kind, and
 * scales and moves it with one transform. Each pictogram is made of several subpaths, some of them
 * open lines.
 */
#include "VantelyUI/Qt/HostSymbolShape.hpp"

#include <QtGui/QTransform>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/DrawableRect.hpp"

namespace vantely {
namespace {

// Each pictogram in grid units; "quad" segments take their end point first,
// then the control point.
void hostSymbolQuad(QPainterPath& path, QPointF end, QPointF control) { path.quadTo(control, end); }

// Starts a new subpath and leaves it open, so a caller wanting a closed figure calls
// closeSubpath() next. The list must hold at least one point, since the first is read unchecked.
void hostSymbolPolyline(QPainterPath& path, std::initializer_list<QPointF> points) {
    path.moveTo(*points.begin());
    for (auto point = points.begin() + 1; point != points.end(); ++point) path.lineTo(*point);
}

QPainterPath hostSymbolTag() {
    QPainterPath path({4, 3.5});
    path.lineTo(11, 3.5);
    hostSymbolQuad(path, {12.4, 4.1}, {11.8, 3.5});
    path.lineTo(20.4, 12.1);
    hostSymbolQuad(path, {20.4, 14.3}, {21.5, 13.2});
    path.lineTo(14.3, 20.4);
    hostSymbolQuad(path, {12.1, 20.4}, {13.2, 21.5});
    path.lineTo(4.1, 12.4);
    hostSymbolQuad(path, {3.5, 11}, {3.5, 11.8});
    path.lineTo(3.5, 4);
    hostSymbolQuad(path, {4, 3.5}, {3.5, 3.5});
    path.closeSubpath();
    // The hole is a separate circle, added once the outline is closed.
    path.addEllipse(QRectF(7, 7, 2.5, 2.5));
    return path;
}

QPainterPath hostSymbolNetwork() {
    constexpr double corner = 1.5;
    auto path = continuousRoundedRect(QRectF(8.5, 2.5, 7, 5.5), corner);
    // The stem leaves the upper box at its lower edge, 2.5 + 5.5 = 8, and meets the crossbar at
    // 12. The crossbar's ends drop to 16 at x 5.5 and 18.5, the middles of the lower boxes' top
    // edges.
    hostSymbolPolyline(path, {{12, 8}, {12, 12}});
    hostSymbolPolyline(path, {{5.5, 16}, {5.5, 12}, {18.5, 12}, {18.5, 16}});
    path.addPath(continuousRoundedRect(QRectF(2.5, 16, 6, 5.5), corner));
    path.addPath(continuousRoundedRect(QRectF(15.5, 16, 6, 5.5), corner));
    return path;
}

QPainterPath hostSymbolFolder() {
    QPainterPath path({4.5, 5});
    path.lineTo(9, 5);
    path.lineTo(11.5, 7.5);
    path.lineTo(19.5, 7.5);
    hostSymbolQuad(path, {21, 9}, {21, 7.5});
    path.lineTo(21, 18.5);
    hostSymbolQuad(path, {19.5, 20}, {21, 20});
    path.lineTo(4.5, 20);
    hostSymbolQuad(path, {3, 18.5}, {3, 20});
    path.lineTo(3, 6.5);
    hostSymbolQuad(path, {4.5, 5}, {3, 5});
    path.closeSubpath();
    hostSymbolPolyline(path, {{3, 10}, {21, 10}});
    return path;
}

QPainterPath hostSymbolGroup() {
    QPainterPath path;
    hostSymbolPolyline(path, {{3, 7}, {12, 2}, {21, 7}, {12, 12}});
    path.closeSubpath();
    // Each open line repeats the lower half of the diamond, 5 and then 10 units further down.
    hostSymbolPolyline(path, {{3, 12}, {12, 17}, {21, 12}});
    hostSymbolPolyline(path, {{3, 17}, {12, 22}, {21, 17}});
    return path;
}

QPainterPath hostSymbolDisplay() {
    // The box ends at y = 3.5 + 13 = 16.5, where both legs begin.
    auto path = continuousRoundedRect(QRectF(2.5, 3.5, 19, 13), 2);
    hostSymbolPolyline(path, {{9.5, 16.5}, {9, 20.5}});
    hostSymbolPolyline(path, {{14.5, 16.5}, {15, 20.5}});
    hostSymbolPolyline(path, {{7, 20.5}, {17, 20.5}});
    return path;
}

QPainterPath hostSymbolGridPath(HostSymbolKind kind) {
    switch (kind) {
    case HostSymbolKind::tag: return hostSymbolTag();
    case HostSymbolKind::network: return hostSymbolNetwork();
    case HostSymbolKind::folder: return hostSymbolFolder();
    case HostSymbolKind::group: return hostSymbolGroup();
    case HostSymbolKind::display: return hostSymbolDisplay();
    }
    // Reached only by a value outside the enumerators; it yields an empty path.
    return {};
}

}  // namespace

QPainterPath HostSymbolShape::path(const QRectF& rect) const {
    if (!isDrawableRect(rect)) {
        return {};
    }
    // Everything is stretched, curves, corners and the hole alike.
    const QTransform toRect(rect.width() / gridSize, 0, 0, rect.height() / gridSize, rect.x(), rect.y());
    // For a rectangle at (10, 20) sized 48 by 24, the scales are 2 and 1, so grid point (12, 12)
    // lands on (34, 32).
    return toRect.map(hostSymbolGridPath(kind));
}

}  // namespace vantely
