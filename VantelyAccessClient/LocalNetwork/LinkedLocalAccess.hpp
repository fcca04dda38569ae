#pragma once

#include <string>

#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely {

/// A connection over the local network to a linked host. Copies share the
/// stream's operations, so any copy may close it.
struct LinkedLocalAccess {
    /// Names the host reached.
    std::string host;
    /// The connection's byte stream.
    GatewayByteStream lease;
};

}  // namespace vantely
