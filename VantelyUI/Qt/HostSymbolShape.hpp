#pragma once

#include <QtCore/QRectF>
#include <QtGui/QPainterPath>

namespace vantely {

/// The pictograms of host entries.
enum class HostSymbolKind { tag, network, folder, group, display };

/// The outline of one host pictogram: drawn on a 24-unit grid (origin at the
/// top left, y downwards) and stretched onto a rectangle, each axis on its
/// own, so a rectangle that is not square stretches the pictogram rather than
/// fitting it. Rounded boxes have continuous corners. The outline is meant to
/// be stroked, never filled.
struct HostSymbolShape {
    /// The side of the design grid, in grid units.
    static constexpr double gridSize = 24;

    HostSymbolKind kind;

    /// The outline mapped from grid point (gx, gy) to
    /// (minX + gx × width / 24, minY + gy × height / 24) of `rect`. An empty
    /// path for a rectangle without a positive finite size.
    QPainterPath path(const QRectF& rect) const;
};

}  // namespace vantely
