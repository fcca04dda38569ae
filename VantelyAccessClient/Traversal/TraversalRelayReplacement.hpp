#pragma once

#include <cstdint>

#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"

namespace vantely {

/// What the session's relay-reconnect hook returns: a fresh relay stream
/// and the relay epoch it belongs to.
struct TraversalRelayReplacement {
    OpaqueRelayStream stream;
    std::uint64_t epoch = 0;
};

}  // namespace vantely
