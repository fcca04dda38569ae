#pragma once

#include <QtCore/QRectF>

#include <cmath>

namespace vantely {

/// Whether a shape can be drawn into `rect`: every coordinate finite and
/// both sides positive. The one check every painter of an outside size
/// makes before it builds a path.
inline bool isDrawableRect(const QRectF& rect) {
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
           std::isfinite(rect.height()) && rect.width() > 0 && rect.height() > 0;
}

}  // namespace vantely
