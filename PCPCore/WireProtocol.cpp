/*
 * Turns a protocol into text for strings and streams, a missing version standing for NAT-PMP.
 */
#include "PCPCore/WireProtocol.hpp"

#include <ostream>

namespace vantely {

std::string WireProtocol::description() const {
    if (!version_) return "NAT-PMP";
    return "PCP v" + std::to_string(rawValue(*version_));
}

std::ostream& operator<<(std::ostream& out, const WireProtocol& wire) { return out << wire.description(); }

}  // namespace vantely
