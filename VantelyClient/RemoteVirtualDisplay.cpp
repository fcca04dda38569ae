/*
 * Checks a display's pixel size with inclusive bounds: 640 × 480 passes, 641 × 480 fails as odd.
 */
#include "VantelyClient/RemoteVirtualDisplay.hpp"

namespace vantely {

bool RemoteVirtualDisplay::isValid() const {
    return size.width % 2 == 0 && size.width >= 640 && size.width <= 3840 && size.height % 2 == 0 &&
           size.height >= 480 && size.height <= 2160;
}

}  // namespace vantely
