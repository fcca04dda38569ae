/*
 * Puts the type byte before the tag; callers supply all 32 bytes.
 */
#include "VantelyAccessProtocol/RelayFrameLayout.hpp"

namespace vantely::relay_frame {

Bytes acknowledgementFrame(ByteView tag) {
    Bytes frame{acknowledgementType};
    append(frame, tag);
    return frame;
}

}  // namespace vantely::relay_frame
