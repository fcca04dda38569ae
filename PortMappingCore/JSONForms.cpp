// The JSON forms of the core values that the mapping journal stores: an
// address as its text, a transport as its protocol number, a generation and a
// mapping identifier as bare numbers.

#include <ostream>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/MappingID.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingCore/TransportProtocol.hpp"

namespace vantely {

std::ostream& operator<<(std::ostream& out, const MappingID& id) { return out << id.description(); }

std::ostream& operator<<(std::ostream& out, TransportProtocol transport) { return out << caseName(transport); }

}  // namespace vantely

namespace vantely::coding {

JSON Codec<InternetAddress>::encode(const InternetAddress& address) { return address.description(); }

InternetAddress Codec<InternetAddress>::decode(const JSON& json) {
    auto address = InternetAddress::parse(Codec<std::string>::decode(json));
    if (!address) throw DecodingError(DecodingErrorKind::dataCorrupted, "not an address");
    return *address;
}

JSON Codec<TransportProtocol>::encode(TransportProtocol transport) { return rawValue(transport); }

TransportProtocol Codec<TransportProtocol>::decode(const JSON& json) {
    auto number = Codec<std::uint8_t>::decode(json);
    auto transport = transportProtocol(number);
    if (!transport) throw DecodingError(DecodingErrorKind::dataCorrupted, "unknown protocol " + std::to_string(number));
    return *transport;
}

JSON Codec<NetworkGeneration>::encode(const NetworkGeneration& generation) { return generation.value; }

NetworkGeneration Codec<NetworkGeneration>::decode(const JSON& json) {
    return NetworkGeneration(Codec<std::uint64_t>::decode(json));
}

JSON Codec<MappingID>::encode(const MappingID& id) { return id.rawValue; }

MappingID Codec<MappingID>::decode(const JSON& json) { return MappingID(Codec<std::uint64_t>::decode(json)); }

}  // namespace vantely::coding
