/*
 * Paints a placeholder desktop: a black background, a gradient fitted to the current region and a
 * label over it. setRegion() and resizes lead to layoutLayers(), which stores frames with a
 * lower-left origin; paintEvent() later flips them into the widget's top-left coordinates and
 * draws. Setters only change the stored records and ask for a repaint.
 */
#include "VantelyUI/Qt/PreviewDesktopPlatformView.hpp"

#include <QtGui/QFont>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <algorithm>

#include "VantelyClient/RemoteDisplayTransform.hpp"

namespace vantely {

namespace {

constexpr double previewLabelStripHeight = 30;

QString previewDesktopLabel(const RemotePixelSize& size) {
    return QStringLiteral("Preview desktop \u00B7 %1 \u00D7 %2").arg(size.width).arg(size.height);
}

/// A frame with its origin at the lower left of a parent `parentHeight`
/// high, in the parent's top-left coordinates.
QRectF previewDesktopFlipped(const QRectF& frame, double parentHeight) {
    // A frame at y 10, 30 high, in a parent 100 high gets its top at 100 - 10 - 30 = 60.
    return {frame.x(), parentHeight - frame.y() - frame.height(), frame.width(), frame.height()};
}

}  // namespace

PreviewDesktopPlatformView::PreviewDesktopPlatformView() : region_{0, 0, {1280, 720}} {
    // Qt no longer clears the background with this attribute, so paintEvent() has to cover the
    // whole widget, which its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    desktopLayer_.startColour = QColor::fromRgbF(0.04f, 0.13f, 0.25f);
    desktopLayer_.endColour = QColor::fromRgbF(0.12f, 0.31f, 0.4f);
    labelLayer_.string = previewDesktopLabel(region_.size);
    labelLayer_.foreground = Qt::white;
}

void PreviewDesktopPlatformView::setRegion(std::optional<RemotePixelRegion> region) {
    if (!region) return;
    region_ = *region;
    labelLayer_.string =
        previewDesktopLabel(region_.size) + QStringLiteral(" \u00B7 (%1, %2)").arg(region_.x).arg(region_.y);
    layoutLayers();
    // Needed besides the one in layoutLayers(), which returns early when nothing can be fitted;
    // the new label text must still be painted.
    update();
}

void PreviewDesktopPlatformView::setDesktopLayerHidden(bool hidden) {
    if (desktopLayer_.hidden == hidden) return;
    desktopLayer_.hidden = hidden;
    update();
}

void PreviewDesktopPlatformView::layoutLayers() {
    auto transform = RemoteDisplayTransform::create(region_, width(), height());
    if (!transform) return;
    desktopLayer_.frame = QRectF(transform->x(), transform->y(), transform->width(), transform->height());
    // A picture 720 high puts the strip at (720 - 30) / 2 = 345; one lower than the strip would
    // give a negative offset, so 0 is used.
    labelLayer_.frame = QRectF(0, std::max(0.0, (transform->height() - previewLabelStripHeight) / 2),
                               transform->width(), previewLabelStripHeight);
    update();
}

void PreviewDesktopPlatformView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutLayers();
}

void PreviewDesktopPlatformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Hiding the gradient hides the label too, leaving plain black.
    if (desktopLayer_.hidden) return;

    const QRectF desktop = previewDesktopFlipped(desktopLayer_.frame, height());
    // Unit y grows upwards while widget y grows downwards, so the default start (0.5, 0) lands in
    // the middle of the bottom edge and the end (0.5, 1) in the middle of the top edge.
    auto unitPoint = [&desktop](const QPointF& unit) {
        return QPointF(desktop.left() + unit.x() * desktop.width(), desktop.bottom() - unit.y() * desktop.height());
    };
    QLinearGradient gradient(unitPoint(desktopLayer_.startPoint), unitPoint(desktopLayer_.endPoint));
    gradient.setColorAt(0, desktopLayer_.startColour);
    gradient.setColorAt(1, desktopLayer_.endColour);
    painter.fillRect(desktop, gradient);

    // Text layers draw their line at the top of their frame, centred across it.
    QRectF label = previewDesktopFlipped(labelLayer_.frame, desktop.height()).translated(desktop.topLeft());
    QFont font = painter.font();
    font.setPixelSize(static_cast<int>(labelLayer_.fontSize));
    painter.setFont(font);
    painter.setPen(labelLayer_.foreground);
    // Keeps a label wider than the picture from running into the black border.
    painter.setClipRect(desktop);
    painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, labelLayer_.string);
}

}  // namespace vantely
