#pragma once

class QPainter;
class QRectF;

namespace vantely {

/// Fills `rect` with the control background, whether or not the content sits
/// on a glass sheet and whatever the transparency setting: cards stay legible
/// over any backdrop.
void paintContentSurface(QPainter& painter, const QRectF& rect);

}  // namespace vantely
