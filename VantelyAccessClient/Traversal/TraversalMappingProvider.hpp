#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Runtime/Asio.hpp"

namespace vantely {

/// A router port mapping held for one local port; the mapping client defines it.
class TraversalMappingLease;

/// Opens router port mappings for a traversal session's local port.
struct TraversalMappingProvider {
    /// Maps `localPort`; the lease gives the mapping back when it goes.
    /// Callable from any thread.
    std::function<runtime::asio::awaitable<std::shared_ptr<TraversalMappingLease>>(std::uint16_t localPort)> open;

    /// The process's own router mappings (TraversalMapping/): a traversal
    /// session's UDP socket, and a mapped TCP listener.
    static TraversalMappingProvider udp();
    static TraversalMappingProvider tcp();
};

}  // namespace vantely
