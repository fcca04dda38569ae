#pragma once

#include <QtGui/QPainterPath>

class QRectF;

namespace vantely {

/// How far a continuous corner of radius r reaches along each side: the
/// curvature eases in from the straight side instead of starting at once, as
/// a circular arc does, so the corner runs 1.52866 r from the vertex.
inline constexpr double continuousCornerExtent = 1.52866483;

/// The outline of `rect` with continuous (smoothed) corners of `cornerRadius`,
/// every rounded shape of the interface. Each corner is three cubic curves
/// whose extent is capped at half the shorter side, so a large radius gives a
/// capsule. No radius (zero, negative or not finite) gives the plain
/// rectangle; an empty or non-finite rectangle an empty path.
QPainterPath continuousRoundedRect(const QRectF& rect, double cornerRadius);

}  // namespace vantely
