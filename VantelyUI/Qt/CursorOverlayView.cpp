/*
 * Paints the cursor picture from two frames that are written through the mutable accessors.
 * Writing them schedules no repaint, so whoever changes a layer calls update() afterwards.
 */
#include "VantelyUI/Qt/CursorOverlayView.hpp"

#include <QPainter>

namespace vantely {

CursorOverlayView::CursorOverlayView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
}

QRectF CursorOverlayView::frameInOverlay(const QRectF& frameInClip) const {
    return frameInClip.translated(clip_.frame.topLeft());
}

void CursorOverlayView::paintEvent(QPaintEvent*) {
    if (clip_.hidden || cursor_.hidden || cursor_.contents.isNull()) return;
    // Frames keep their origin at the lower left; the painter's is at the top.
    const auto& clipFrame = clip_.frame;
    const QRectF clipRect(clipFrame.x(), height() - clipFrame.y() - clipFrame.height(), clipFrame.width(),
                          clipFrame.height());
    const auto& frame = cursor_.frame;
    // In a pane 100 high, a clip at y 10 with height 80 and a cursor at y 60 with height 16 give
    // clipRect.y() 10 and a target top of 10 + 80 - 60 - 16 = 14.
    const QRectF target(clipRect.x() + frame.x(), clipRect.y() + clipFrame.height() - frame.y() - frame.height(),
                        frame.width(), frame.height());
    QPainter painter(this);
    painter.setClipRect(clipRect);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, cursor_.filter == CursorLayer::Filter::linear);
    painter.drawImage(target, cursor_.contents);
}

}  // namespace vantely
