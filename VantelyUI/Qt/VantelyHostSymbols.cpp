/*
 * Paints two fixed-size decorative widgets: a stroked pictogram and a computer picture with a
 * miniature window on its screen. Both constructors settle the state that painting relies on, hide
 * the widget from assistive technologies and fix its size, so later work happens in the paint
 * events. The computer picture chooses one of two painting paths by its hardware, and both end in
 * the same window painter, centred on the screen. Layers go from back to front, so the order of
 * the fills matters. The monitor path also keeps a cropped desktop picture between paints and
 * remakes it when the device pixel ratio changes.
 */
#include "VantelyUI/Qt/VantelyHostSymbols.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPen>

#include <algorithm>
#include <array>
#include <cmath>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/DecorativeSide.hpp"
#include "VantelyUI/Qt/VantelyFlowBackground.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

constexpr double hostSymbolMiterLimit = 10;  // also the bezel's

// The opacity replaces the accent's own alpha rather than multiplying it.
QColor computerIllustrationAccent(double opacity) {
    QColor colour = VantelyTheme::accent();
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QRectF computerIllustrationCentred(const QSizeF& size, const QPointF& centre) {
    QRectF placed(QPointF(), size);
    placed.moveCenter(centre);
    return placed;
}

// A rounded box whose corners take half its shorter side.
QPainterPath computerIllustrationCapsule(const QRectF& rect) {
    return continuousRoundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

// The miniature application window on either screen: three title-bar dots
// above a sidebar and three text lines, on a white rounded card.
struct ComputerWindowLine {
    double width;
    double opacity;
};
constexpr double computerWindowPadding = 7;
constexpr double computerWindowCornerRadius = 5;
constexpr double computerWindowRowSpacing = 5;
constexpr int computerWindowDotCount = 3;
constexpr double computerWindowDot = 3;
constexpr double computerWindowDotSpacing = 3;
constexpr double computerWindowDotOpacity = 0.35;
constexpr QSizeF computerWindowSidebar{13, 18};
constexpr double computerWindowSidebarCornerRadius = 2;
constexpr double computerWindowSidebarOpacity = 0.12;
constexpr double computerWindowBodySpacing = 6;
constexpr double computerWindowLineHeight = 3;
constexpr double computerWindowLineSpacing = 4;
constexpr std::array<ComputerWindowLine, 3> computerWindowLines{{{28, 0.4}, {23, 0.16}, {18, 0.16}}};

// Three dots have two gaps between them: 3 × 3 + 2 × 3 = 15. The line height below counts the same
// way, 3 × 3 + 2 × 4 = 17.
constexpr double computerWindowDotsWidth =
    computerWindowDotCount * computerWindowDot + (computerWindowDotCount - 1) * computerWindowDotSpacing;
constexpr double computerWindowLinesHeight = computerWindowLines.size() * computerWindowLineHeight +
                                             (computerWindowLines.size() - 1) * computerWindowLineSpacing;
// Takes the first line as the widest: 13 + 6 + 28 = 47. A longer line further down the table would
// not widen the card and could run over its padding.
constexpr double computerWindowBodyWidth =
    computerWindowSidebar.width() + computerWindowBodySpacing + computerWindowLines.front().width;
constexpr double computerWindowBodyHeight = std::max(computerWindowSidebar.height(), computerWindowLinesHeight);
// 61 × 40 points.
constexpr QSizeF computerWindowSize{
    2 * computerWindowPadding + std::max(computerWindowDotsWidth, computerWindowBodyWidth),
    2 * computerWindowPadding + computerWindowDot + computerWindowRowSpacing + computerWindowBodyHeight};

// Works inward from the card's top left corner: padding, dots, then the body 8 points below the
// dots' top. The painter's transform and clip are left as they were, and the card covers whatever
// was drawn beneath it.
void paintComputerWindow(QPainter& painter, const QPointF& centre) {
    const auto window = computerIllustrationCentred(computerWindowSize, centre);
    painter.fillPath(continuousRoundedRect(window, computerWindowCornerRadius), Qt::white);
    const QPointF content = window.topLeft() + QPointF(computerWindowPadding, computerWindowPadding);
    QPainterPath dots;
    for (int index = 0; index < computerWindowDotCount; ++index) {
        dots.addEllipse(QRectF(content.x() + index * (computerWindowDot + computerWindowDotSpacing), content.y(),
                               computerWindowDot, computerWindowDot));
    }
    painter.fillPath(dots, computerIllustrationAccent(computerWindowDotOpacity));
    const QPointF body = content + QPointF(0, computerWindowDot + computerWindowRowSpacing);
    painter.fillPath(continuousRoundedRect(QRectF(body, computerWindowSidebar), computerWindowSidebarCornerRadius),
                     computerIllustrationAccent(computerWindowSidebarOpacity));
    // Lines start 19 points right of the sidebar's left edge and step down by 7, so their tops lie
    // at 0, 7 and 14. The last ends at 17, within the sidebar's 18.
    QPointF line = body + QPointF(computerWindowSidebar.width() + computerWindowBodySpacing, 0);
    for (const auto& [width, opacity] : computerWindowLines) {
        painter.fillPath(computerIllustrationCapsule(QRectF(line, QSizeF(width, computerWindowLineHeight))),
                         computerIllustrationAccent(opacity));
        line.ry() += computerWindowLineHeight + computerWindowLineSpacing;
    }
}

// The monitor: a screen over a neck and a foot, stacked and centred.
constexpr QSizeF computerMonitorScreen{104, 66};
constexpr double computerMonitorBezelCornerRadius = 10;
constexpr double computerMonitorBezelLineWidth = 1.75;
// Leaves 5 points of the screen visible on each side, since 104 − 94 and 66 − 56 are both 10. The
// 1.75-point bezel lies within that margin.
constexpr QSizeF computerMonitorDesktop{94, 56};
constexpr double computerMonitorDesktopCornerRadius = 6;
constexpr QSizeF computerMonitorNeck{9, 9};
constexpr QSizeF computerMonitorFoot{38, 2};
constexpr char computerMonitorDesktopName[] = "TigerDesktopPlaceholder";

// The blue all-in-one: its artwork stretched to a frame whose screen area
// lies at a fixed place; the sizes are exact in 1/128 points.
constexpr QSizeF computerIMacFrame{102, 86.0625};
// The width leaves the same margin on the right as the offset gives on the left: 102 − 2 ×
// 2.7890625 = 96.421875.
constexpr QSizeF computerIMacScreen{96.421875, 54.1875};
constexpr QPointF computerIMacScreenOffset{2.7890625, 2.7890625};
constexpr char computerIMacName[] = "NearbyIMacBlue";

}  // namespace

// The size hint reads the limited side, so that member must be set before the body fixes the
// widget's size.
VantelyHostSymbol::VantelyHostSymbol(Kind kind, double size, QWidget* parent)
    : QWidget(parent), kind_(kind), size_(decorativeSide(size)) {
    hideFromAccessibility(*this);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize VantelyHostSymbol::sizeHint() const {
    // Rounded up so that a fractional side is not cut: a side of 20.5 gives a 21-point widget, and
    // painting centres the symbol with 0.25 to spare on each side.
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void VantelyHostSymbol::paintEvent(QPaintEvent*) {
    if (size_ == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto frame = computerIllustrationCentred(QSizeF(size_, size_), QRectF(rect()).center());
    QPen pen(VantelyTheme::accent(), lineWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(hostSymbolMiterLimit);
    painter.strokePath(HostSymbolShape{kind_}.path(frame), pen);
}

// The artwork is looked up and read here, once, so painting never goes back to the bundle.
VantelyComputerIllustration::VantelyComputerIllustration(Hardware hardware, QWidget* parent)
    : QWidget(parent),
      hardware_(hardware),
      artwork_(hardware == Hardware::monitor ? computerMonitorDesktopName : computerIMacName) {
    hideFromAccessibility(*this);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(illustrationSize);
}

void VantelyComputerIllustration::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const auto frame = computerIllustrationCentred(QSizeF(illustrationSize), QRectF(rect()).center());
    if (hardware_ == Hardware::monitor) {
        paintMonitor(painter, frame);
    } else {
        paintBlueIMac(painter, frame);
    }
}

// Stacks the three parts and centres them by their total height, 66 + 9 + 2 = 77. In the 86-point
// frame the screen starts at 4.5, the neck at 70.5 and the foot at 79.5, ending at 81.5.
void VantelyComputerIllustration::paintMonitor(QPainter& painter, const QRectF& frame) {
    const double stackHeight =
        computerMonitorScreen.height() + computerMonitorNeck.height() + computerMonitorFoot.height();
    const double top = frame.center().y() - stackHeight / 2;
    const QRectF screen(frame.center().x() - computerMonitorScreen.width() / 2, top, computerMonitorScreen.width(),
                        computerMonitorScreen.height());
    painter.fillPath(continuousRoundedRect(screen, computerMonitorBezelCornerRadius),
                     VantelyTheme::controlBackground());
    // Drawn on the outline inset by half the line, so the stroke stays inside the screen.
    const double inset = computerMonitorBezelLineWidth / 2;
    // Stroked after the background fill, which would otherwise cover the line. The inset is 0.875,
    // half of 1.75.
    QPen bezel(VantelyTheme::accent(), computerMonitorBezelLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    bezel.setMiterLimit(hostSymbolMiterLimit);
    painter.strokePath(
        continuousRoundedRect(screen.adjusted(inset, inset, -inset, -inset), computerMonitorBezelCornerRadius), bezel);
    paintDesktopPicture(painter, computerIllustrationCentred(computerMonitorDesktop, screen.center()));
    paintComputerWindow(painter, screen.center());

    // Starts exactly on the screen's lower edge: for a QRectF the bottom is top plus height,
    // without the one-pixel difference of QRect.
    const QRectF neck(screen.center().x() - computerMonitorNeck.width() / 2, screen.bottom(),
                      computerMonitorNeck.width(), computerMonitorNeck.height());
    painter.fillRect(neck, VantelyTheme::accent());
    const QRectF foot(screen.center().x() - computerMonitorFoot.width() / 2, neck.bottom(), computerMonitorFoot.width(),
                      computerMonitorFoot.height());
    painter.fillPath(computerIllustrationCapsule(foot), VantelyTheme::accent());
}

void VantelyComputerIllustration::paintDesktopPicture(QPainter& painter, const QRectF& frame) {
    // Without artwork only the desktop is left out; the bezel, window and stand are still drawn.
    if (artwork_.isNull()) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The pixel ratio is the only key, as the frame's size is constant. A caller passing varying
    // sizes would need the size checked too.
    if (desktop_.isNull() || desktop_.devicePixelRatio() != ratio) {
        // Cut to the rounded frame with a smooth edge: the outline is filled
        // first and the picture kept only where it covers.
        desktop_ = QImage((frame.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        // Set before the painter opens, so the layer is drawn in points: at a ratio of 2 the image
        // has 188 × 112 pixels but still measures 94 × 56.
        desktop_.setDevicePixelRatio(ratio);
        // A new QImage holds uninitialised pixels, and leftover alpha would let the picture show
        // outside the rounded outline.
        desktop_.fill(Qt::transparent);
        QPainter layer(&desktop_);
        layer.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRectF local(QPointF(), frame.size());
        layer.fillPath(continuousRoundedRect(local, computerMonitorDesktopCornerRadius), Qt::black);
        // From here the picture is scaled by the alpha already in the layer, so the black fill
        // serves only as a mask and its colour does not show.
        layer.setCompositionMode(QPainter::CompositionMode_SourceIn);
        artwork_.render(layer, artwork_.filling(local));
    }
    painter.drawImage(frame.topLeft(), desktop_);
}

void VantelyComputerIllustration::paintBlueIMac(QPainter& painter, const QRectF& frame) {
    // The frame is 86.0625 points high in an 86-point widget, so it overhangs by 1/32 point at the
    // top and bottom.
    const auto computer = computerIllustrationCentred(computerIMacFrame, frame.center());
    artwork_.render(painter, computer);
    const QRectF screen(computer.topLeft() + computerIMacScreenOffset, computerIMacScreen);
    painter.save();
    // Narrows the existing clip instead of replacing it, and keeps the backdrop and window on the
    // screen area. The restore below lifts it again.
    painter.setClipRect(screen, Qt::IntersectClip);
    VantelyFlowBackground::paint(painter, screen);
    paintComputerWindow(painter, screen.center());
    painter.restore();
}

}  // namespace vantely
