/*
 * Prints a transport by name but stores it in JSON as its protocol number, which is checked when
 * read back.
 */
#include "PortMappingCore/TransportProtocol.hpp"

#include <ostream>
#include <string>

#include "Platform/Coding/Codec.hpp"

namespace vantely {

std::ostream& operator<<(std::ostream& out, TransportProtocol transport) { return out << caseName(transport); }

}  // namespace vantely

namespace vantely::coding {

JSON Codec<TransportProtocol>::encode(TransportProtocol transport) { return rawValue(transport); }

TransportProtocol Codec<TransportProtocol>::decode(const JSON& json) {
    auto number = Codec<std::uint8_t>::decode(json);
    auto transport = transportProtocol(number);
    // A number can fit in eight bits and still be refused: 1 matches neither transport and throws
    // "unknown protocol 1".
    if (!transport) throw DecodingError(DecodingErrorKind::dataCorrupted, "unknown protocol " + std::to_string(number));
    return *transport;
}

}  // namespace vantely::coding
