#pragma once

#include <QImage>
#include <QRectF>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// One flat drawing record of the cursor overlay: a frame in its parent's
/// units with the origin at the lower left and y growing upward, a hidden
/// flag, a picture stretched over the frame and how that picture is sampled.
/// Changes take effect at the next paint, never animated.
struct CursorLayer {
    /// Nearest keeps a remote bitmap's hard pixel edges; linear smooths
    /// catalog artwork.
    VANTELY_NESTED_ENUM(Filter, nearest, linear)

    QRectF frame;
    bool hidden = false;
    /// Nothing drawn while null.
    QImage contents;
    Filter filter = Filter::nearest;
};

}  // namespace vantely
