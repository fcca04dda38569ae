/*
 * Builds and recognises the opening bytes that tell the unauthenticated datagrams from packets.
 */
#include "VantelyAccessClient/Traversal/TraversalControlHeader.hpp"

#include <algorithm>

#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"

namespace vantely::traversal_control {

Bytes header(std::uint8_t kind) {
    Bytes bytes(TraversalAuthentication::prefix.begin(), TraversalAuthentication::prefix.end());
    bytes.push_back(kind);
    return bytes;
}

bool hasHeader(ByteView datagram, std::uint8_t kind) {
    const auto& prefix = TraversalAuthentication::prefix;
    // The size is tested first, so neither the comparison nor the read of the kind byte runs past
    // a short datagram.
    return datagram.size() >= headerLength && std::equal(prefix.begin(), prefix.end(), datagram.begin()) &&
           datagram[prefix.size()] == kind;
}

}  // namespace vantely::traversal_control
