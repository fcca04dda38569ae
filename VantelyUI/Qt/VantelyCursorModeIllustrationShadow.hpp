#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>

namespace vantely {

/// A soft shadow of `picture`: its coverage blurred by a Gaussian whose
/// standard deviation is `radius` points (at the picture's pixels per point),
/// painted in `colour` with its opacity, on a picture of the same size and
/// ratio. Coverage blurred past the edge is lost, so the caller leaves room
/// around what it draws. A null picture, or a radius that is not a positive
/// finite number, gives the coverage unblurred.
QImage cursorModeShadow(const QImage& picture, double radius, const QColor& colour);

}  // namespace vantely
