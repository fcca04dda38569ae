#pragma once

class QPainter;
class QRectF;

namespace vantely {

/// Fills `rect` with the brand gradient, top to bottom: a light blue, the
/// accent at 45 % of the height, a deep blue. A decoration its owner paints,
/// so it never appears to assistive technologies.
void paintBrandBackground(QPainter& painter, const QRectF& rect);

}  // namespace vantely
