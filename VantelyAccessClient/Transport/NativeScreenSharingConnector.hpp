#pragma once

#include <functional>

#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely {

/// A loopback connection to the Screen Sharing server, built but not started.
struct PreparedNativeScreenSharing {
    GatewayByteStream stream;
    /// Starts connecting; a failure to reach the server surfaces through the
    /// stream's receive and send.
    std::function<void()> start;
};

/// Prepares connections to the Screen Sharing server; neither waits nor fails.
struct NativeScreenSharingConnector {
    std::function<PreparedNativeScreenSharing()> prepare;
};

}  // namespace vantely
