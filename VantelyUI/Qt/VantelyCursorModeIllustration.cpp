/*
 * Draws an arrow cursor over the flow background, with either broken rings round its tip or a
 * dotted trail leading to it. prepareCursor composes arrow, halo and shadow into one picture per
 * device pixel ratio and notes where the bare symbol lies inside it. paintEvent calls it first,
 * because cursorFrame depends on that result, then places the decoration from the frame's corner
 * and draws the cursor on top. Changing the mode moves the frame and swaps the decoration but
 * keeps the picture.
 */
#include "VantelyUI/Qt/VantelyCursorModeIllustration.hpp"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>

#include <cmath>

#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyCursorModeIllustrationShadow.hpp"
#include "VantelyUI/Qt/VantelyFlowBackground.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

// Shares of the widget's width and height: at 200 by 100 points the cursor centres on (56, 39) for
// direct touch and on (132, 39) with the trail.
constexpr double cursorModeDirectTouchAcross = 0.28;
constexpr double cursorModeTrailAcross = 0.66;
constexpr double cursorModeDown = 0.39;

// The halo hugs the arrow; the shadow below it falls one point down.
constexpr double cursorModeHaloRadius = 0.5;
constexpr double cursorModeHaloOpacity = 0.95;
constexpr double cursorModeShadowRadius = 1;
constexpr double cursorModeShadowOpacity = 0.12;
constexpr double cursorModeShadowDrop = 1;

// The decorations' drawings, placed from the top-left corner of the
// cursor's frame, so that the rings centre on the arrow's tip and the trail
// ends just left of it.
constexpr QPointF cursorModeRingsOrigin{-17, -18};
// Together with the origin this puts the centre 4 points right of and 3 below the corner of the
// cursor's frame.
constexpr QPointF cursorModeRingsCentre{21, 21};
// Open at the lower right, where the arrow's body lies: from 110° round
// through the top to 390°, clockwise on screen.
constexpr double cursorModeRingsStartDegrees = 110;
// Leaves a gap of 80°, from 30° to 110° clockwise.
constexpr double cursorModeRingsSweepDegrees = 280;
constexpr double cursorModeRingsLineWidth = 1;

struct CursorModeRing {
    double radius;
    double opacity;
};
constexpr CursorModeRing cursorModeRings[] = {{9, 0.55}, {15, 0.24}};

// The trail's end at (31, 5) thus falls 5 points left of the frame's corner and 3 below it, level
// with the centre of the rings.
constexpr QPointF cursorModeTrailOrigin{-36, -2};
constexpr QPointF cursorModeTrailStart{1, 29};
constexpr QPointF cursorModeTrailControl1{3, 12};
constexpr QPointF cursorModeTrailControl2{16, 3};
constexpr QPointF cursorModeTrailEnd{31, 5};
// Measured from the trail's end the two barbs run (-2.6, -3.4) and (-3.4, 2.6), so both are about
// 4.3 points long and they meet at a right angle. Moving the end means moving these as well.
constexpr QPointF cursorModeArrowheadFrom{28.4, 1.6};
constexpr QPointF cursorModeArrowheadTo{27.6, 7.6};
constexpr double cursorModeTrailFaintOpacity = 0.18;
constexpr double cursorModeTrailOpacity = 0.65;
constexpr double cursorModeTrailLineWidth = 1.2;
// Dash and gap in points.
constexpr double cursorModeTrailDash = 1;
// The round caps add half a line width to both ends of a dash, so it shows about 2.2 points long
// with 1.8 between.
constexpr double cursorModeTrailGap = 3;

constexpr double cursorModeMiterLimit = 10;

QColor cursorModeAccent(double opacity) {
    QColor colour = VantelyTheme::accent();
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QPen cursorModePen(const QBrush& brush, double width, Qt::PenJoinStyle join) {
    QPen pen(brush, width, Qt::SolidLine, Qt::RoundCap, join);
    pen.setMiterLimit(cursorModeMiterLimit);
    return pen;
}

void paintCursorModeRings(QPainter& painter) {
    for (const auto& ring : cursorModeRings) {
        const QRectF box(cursorModeRingsCentre.x() - ring.radius, cursorModeRingsCentre.y() - ring.radius,
                         2 * ring.radius, 2 * ring.radius);
        // The painter's angles turn the other way on screen.
        QPainterPath arc;
        // Moves to the arc's start first; otherwise arcTo would join the path's origin to it with
        // a straight line.
        arc.arcMoveTo(box, -cursorModeRingsStartDegrees);
        arc.arcTo(box, -cursorModeRingsStartDegrees, -cursorModeRingsSweepDegrees);
        painter.strokePath(arc, cursorModePen(cursorModeAccent(ring.opacity), cursorModeRingsLineWidth, Qt::MiterJoin));
    }
}

void paintCursorModeTrail(QPainter& painter) {
    QPainterPath trail(cursorModeTrailStart);
    trail.cubicTo(cursorModeTrailControl1, cursorModeTrailControl2, cursorModeTrailEnd);
    // The shading follows the straight line from start to end, not the curve, and grows stronger
    // towards the arrowhead.
    QLinearGradient shading(cursorModeTrailStart, cursorModeTrailEnd);
    shading.setColorAt(0, cursorModeAccent(cursorModeTrailFaintOpacity));
    shading.setColorAt(1, cursorModeAccent(cursorModeTrailOpacity));
    // In line widths the dash is 1 / 1.2, about 0.83, and the gap 3 / 1.2 = 2.5. A changed line
    // width leaves their length in points as it was.
    auto dotted = cursorModePen(shading, cursorModeTrailLineWidth, Qt::MiterJoin);
    // The pen counts dashes in line widths.
    dotted.setDashPattern(
        {cursorModeTrailDash / cursorModeTrailLineWidth, cursorModeTrailGap / cursorModeTrailLineWidth});
    dotted.setDashOffset(0);
    painter.strokePath(trail, dotted);

    QPainterPath arrowhead(cursorModeArrowheadFrom);
    arrowhead.lineTo(cursorModeTrailEnd);
    arrowhead.lineTo(cursorModeArrowheadTo);
    painter.strokePath(
        arrowhead, cursorModePen(cursorModeAccent(cursorModeTrailOpacity), cursorModeTrailLineWidth, Qt::RoundJoin));
}

}  // namespace

VantelyCursorModeIllustration::VantelyCursorModeIllustration(bool isDirectTouch, QWidget* parent)
    : QWidget(parent), isDirectTouch_(isDirectTouch) {
    hideFromAccessibility(*this);
    // Qt no longer clears the widget before painting, so paintEvent has to cover the whole area,
    // which it does by starting with the flow background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Made now so the cursor's frame is known before the first paint.
    prepareCursor(devicePixelRatioF());
}

void VantelyCursorModeIllustration::setDirectTouch(bool isDirectTouch) {
    if (isDirectTouch_ == isDirectTouch) {
        return;
    }
    isDirectTouch_ = isDirectTouch;
    update();
}

QPointF VantelyCursorModeIllustration::cursorCentre(const QSizeF& size, bool isDirectTouch) {
    const double across = isDirectTouch ? cursorModeDirectTouchAcross : cursorModeTrailAcross;
    return {across * size.width(), cursorModeDown * size.height()};
}

QRectF VantelyCursorModeIllustration::cursorFrame() const {
    // Without a symbol a square of the nominal size stands in, so the rings or trail keep their
    // place. The shadow's margin is never part of this frame.
    const QSizeF symbol = cursor_.isNull() ? QSizeF(cursorPointSize, cursorPointSize) : cursorSymbolFrame_.size();
    QRectF frame(QPointF(), symbol);
    frame.moveCenter(cursorCentre(QSizeF(size()), isDirectTouch_));
    return frame;
}

void VantelyCursorModeIllustration::prepareCursor(qreal devicePixelRatio) {
    if (cursorRatio_ == devicePixelRatio) {
        return;
    }
    // Noted before rendering, so a missing symbol is not looked for again at each paint. The old
    // picture is dropped too, lest one made for another ratio be drawn.
    cursorRatio_ = devicePixelRatio;
    cursor_ = {};
    const auto symbol = SymbolImage(cursorSymbolName, cursorPointSize, SymbolWeight::regular, QColor(Qt::black))
                            .render(devicePixelRatio);
    if (symbol.isNull()) {
        return;
    }
    // Room for the shadow's blur (three deviations) and its drop, in whole pixels.
    const double margin =
        std::ceil((3 * cursorModeShadowRadius + cursorModeShadowDrop) * devicePixelRatio + 1) / devicePixelRatio;
    // At ratio 2 the margin is ceil(4 × 2 + 1) / 2 = 4.5 points, or nine pixels. Being whole
    // pixels, it keeps the symbol on the pixel grid and unblurred.
    cursorSymbolFrame_ = QRectF(QPointF(margin, margin), symbol.deviceIndependentSize());
    // The margin counts on both sides: a symbol 20 points wide at ratio 2 needs 20 + 9 = 29
    // points, so 58 pixels.
    const QSize pixels =
        (cursorSymbolFrame_.adjusted(-margin, -margin, margin, margin).size() * devicePixelRatio).toSize();
    QImage alone(pixels, QImage::Format_ARGB32_Premultiplied);
    alone.setDevicePixelRatio(devicePixelRatio);
    alone.fill(Qt::transparent);
    // The temporary painter ends with this statement, so the image is finished before the halo is
    // made from it.
    QPainter(&alone).drawImage(cursorSymbolFrame_.topLeft(), symbol);

    QColor haloColour(Qt::white);
    haloColour.setAlphaF(cursorModeHaloOpacity);
    auto haloed = cursorModeShadow(alone, cursorModeHaloRadius, haloColour);
    // The arrow goes back on top, so the halo shows only around its edge.
    QPainter(&haloed).drawImage(QPointF(), alone);

    // The shadow falls from the haloed arrow, as the halo is part of what it shades.
    QColor shadowColour(Qt::black);
    shadowColour.setAlphaF(cursorModeShadowOpacity);
    cursor_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    cursor_.setDevicePixelRatio(devicePixelRatio);
    cursor_.fill(Qt::transparent);
    QPainter painter(&cursor_);
    // The shadow is drawn first and one point lower, so the haloed arrow covers all but its lower
    // fringe.
    painter.drawImage(QPointF(0, cursorModeShadowDrop), cursorModeShadow(haloed, cursorModeShadowRadius, shadowColour));
    painter.drawImage(QPointF(), haloed);
}

void VantelyCursorModeIllustration::paintEvent(QPaintEvent*) {
    // The ratio can change when the window moves to another screen; while it stays the same this
    // returns at once.
    prepareCursor(devicePixelRatioF());
    QPainter painter(this);
    VantelyFlowBackground::paint(painter, QRectF(rect()));
    painter.setRenderHint(QPainter::Antialiasing);
    const auto frame = cursorFrame();
    // The shift applies to the decoration alone. Without the restore below, the cursor would be
    // moved by it too.
    painter.save();
    painter.translate(frame.topLeft() + (isDirectTouch_ ? cursorModeRingsOrigin : cursorModeTrailOrigin));
    if (isDirectTouch_) {
        paintCursorModeRings(painter);
    } else {
        paintCursorModeTrail(painter);
    }
    painter.restore();
    if (!cursor_.isNull()) {
        // The picture starts one margin outside the symbol, so it is drawn that much up and left:
        // a frame at (50, 30) with a margin of 4.5 puts it at (45.5, 25.5).
        painter.drawImage(frame.topLeft() - cursorSymbolFrame_.topLeft(), cursor_);
    }
}

}  // namespace vantely
