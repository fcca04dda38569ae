/*
 * Prints a mapping identifier with its label but stores only the 64-bit number in JSON, so
 * decoding has no label to parse.
 */
#include "PortMappingCore/MappingID.hpp"

#include <ostream>

#include "Platform/Coding/Codec.hpp"

namespace vantely {

std::ostream& operator<<(std::ostream& out, const MappingID& id) { return out << id.description(); }

}  // namespace vantely

namespace vantely::coding {

JSON Codec<MappingID>::encode(const MappingID& id) { return id.rawValue; }

MappingID Codec<MappingID>::decode(const JSON& json) { return MappingID(Codec<std::uint64_t>::decode(json)); }

}  // namespace vantely::coding
