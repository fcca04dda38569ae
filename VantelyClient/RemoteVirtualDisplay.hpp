#pragma once

#include "VantelyClient/RemoteDisplayScale.hpp"
#include "VantelyClient/RemotePixelSize.hpp"

namespace vantely {

/// One virtual display a session may ask the host to create.
struct RemoteVirtualDisplay {
    RemotePixelSize size;
    RemoteDisplayScale scale = RemoteDisplayScale::standard;

    /// Even sides, 640 to 3840 wide and 480 to 2160 high; the scale plays no part.
    bool isValid() const;

    friend bool operator==(const RemoteVirtualDisplay&, const RemoteVirtualDisplay&) = default;
};

}  // namespace vantely
