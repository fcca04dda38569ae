#pragma once

#include <QtGui/QImage>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "VantelyClient/RemoteMonitor.hpp"

namespace vantely {

/// A small picture of a host's monitor arrangement: each monitor a rounded
/// outline, the selected one filled.
///
/// Pictures are kept per selection for the monitor list of the latest call,
/// since drawing costs far more than comparing lists; a call with a
/// different list (any field, compared as values, so a NaN scale never
/// matches) forgets them all. Main thread only: the store has no lock.
class VantelyDisplayLayout {
public:
    VantelyDisplayLayout() = delete;

    /// The arrangement of `monitors` in a 36 × 24 point template picture
    /// (drawn at 3 pixels a point, which the image carries): only its alpha
    /// counts, and the place that shows it tints it. An absent selection
    /// fills every monitor; monitors under a pixel wide or high are left out.
    /// When none is left, or the picture cannot be drawn, the "display"
    /// symbol of the interface bundle, in the same way a template, and kept
    /// for no later call (a null image when the bundle lacks it).
    static QImage arrangementImage(const std::vector<RemoteMonitor>& monitors,
                                   std::optional<std::uint32_t> selectedMonitorID);

    /// How many arrangement pictures this process has drawn.
    static std::uint64_t drawnPictureCount();
    /// How many pictures are kept for the latest monitor list.
    static std::size_t keptPictureCount();
};

}  // namespace vantely
