#pragma once

#include <QtGui/QColor>

class QPainter;
class QRectF;
class QWidget;

namespace vantely {

class InterfaceEnvironment;

/// The colour behind a screen's content: clear on a glass sheet, so the
/// translucent sheet shows through, unless transparency is reduced; the
/// window background in every other case.
QColor surfaceBackgroundColor(bool usesGlassSheet, bool reduceTransparency);

/// Fills `rect` (the owner's whole area, edges included) with the surface
/// background of `owner` under `environment`.
void paintSurfaceBackground(QPainter& painter, const QRectF& rect, const QWidget& owner,
                            const InterfaceEnvironment& environment);

}  // namespace vantely
