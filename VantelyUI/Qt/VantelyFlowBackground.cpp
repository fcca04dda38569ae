#include "VantelyUI/Qt/VantelyFlowBackground.hpp"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtGui/QTransform>

#include <array>

#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/DrawableRect.hpp"

namespace vantely {
namespace {

struct FlowBackgroundRGB {
    int red;
    int green;
    int blue;

    QColor colour() const { return QColor(red, green, blue); }
};

// One wave in design units: two cubic curves from P0 through the crest point
// P3 to P6, filled down below the design space with a gradient of two colours.
struct FlowBackgroundBand {
    std::array<QPointF, 7> points;
    FlowBackgroundRGB first;
    FlowBackgroundRGB second;
};

// In drawing order, each over the ones before. Every crest runs at least 48
// units below the one above it, so no later band covers the highlight.
constexpr std::array<FlowBackgroundBand, 3> flowBackgroundBands{{
    {{{{-30, 222}, {110, 72}, {167, 324}, {314, 155}, {390, 65}, {426, 73}, {535, 132}}},
     {123, 237, 255},
     {0, 136, 255}},
    {{{{-30, 293}, {112, 127}, {212, 386}, {353, 215}, {431, 122}, {477, 151}, {535, 195}}},
     {38, 175, 255},
     {0, 85, 218}},
    {{{{-30, 350}, {91, 207}, {241, 414}, {387, 276}, {448, 218}, {489, 243}, {535, 269}}},
     {41, 122, 233},
     {8, 59, 150}},
}};

constexpr FlowBackgroundRGB flowBackgroundField{224, 239, 255};
// Below the design space, so the bands' lower edge never shows.
constexpr double flowBackgroundBandBottom = 380;
constexpr QPointF flowBackgroundGradientStart{70, 90};
constexpr QPointF flowBackgroundGradientEnd{450, 370};
constexpr double flowBackgroundHighlightOpacity = 1.0 / 3;
constexpr double flowBackgroundMiterLimit = 10;

QPainterPath flowBackgroundCrest(const FlowBackgroundBand& band) {
    const auto& p = band.points;
    QPainterPath crest(p[0]);
    crest.cubicTo(p[1], p[2], p[3]);
    crest.cubicTo(p[4], p[5], p[6]);
    return crest;
}

QPainterPath flowBackgroundBandShape(const QPainterPath& crest, const FlowBackgroundBand& band) {
    QPainterPath shape = crest;
    shape.lineTo(band.points.back().x(), flowBackgroundBandBottom);
    shape.lineTo(band.points.front().x(), flowBackgroundBandBottom);
    shape.closeSubpath();
    return shape;
}

}  // namespace

VantelyFlowBackground::VantelyFlowBackground(QWidget* parent) : QWidget(parent) {
    hideFromAccessibility(*this);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void VantelyFlowBackground::paint(QPainter& painter, const QRectF& rect) {
    if (!isDrawableRect(rect)) {
        return;
    }
    painter.save();
    painter.translate(rect.topLeft());
    const QRectF canvas(QPointF(0, 0), rect.size());
    // Clips are never smoothed by the raster engine; the hint only matters to the fills.
    painter.setClipRect(canvas, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(canvas, flowBackgroundField.colour());
    // The shapes are stretched, not the painter, so the highlight's width is
    // the same along the whole crest whatever the stretch.
    const auto stretch = QTransform::fromScale(rect.width() / designSize.width(), rect.height() / designSize.height());
    painter.setPen(Qt::NoPen);
    for (const auto& band : flowBackgroundBands) {
        const auto crest = flowBackgroundCrest(band);
        QLinearGradient gradient(stretch.map(flowBackgroundGradientStart), stretch.map(flowBackgroundGradientEnd));
        gradient.setColorAt(0, band.first.colour());
        gradient.setColorAt(1, band.second.colour());
        painter.fillPath(stretch.map(flowBackgroundBandShape(crest, band)), gradient);
        if (&band == &flowBackgroundBands.front()) {
            QColor white(Qt::white);
            white.setAlphaF(flowBackgroundHighlightOpacity);
            QPen highlight(white, highlightWidth(rect.width()), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            highlight.setMiterLimit(flowBackgroundMiterLimit);
            painter.strokePath(stretch.map(crest), highlight);
        }
    }
    painter.restore();
}

void VantelyFlowBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}

}  // namespace vantely
