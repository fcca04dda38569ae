/*
 * Stores a generation in JSON as its bare number; decoding wraps the unsigned 64-bit value without
 * a range check of its own.
 */
#include "PortMappingCore/NetworkGeneration.hpp"

#include "Platform/Coding/Codec.hpp"

namespace vantely::coding {

JSON Codec<NetworkGeneration>::encode(const NetworkGeneration& generation) { return generation.value; }

NetworkGeneration Codec<NetworkGeneration>::decode(const JSON& json) {
    return NetworkGeneration(Codec<std::uint64_t>::decode(json));
}

}  // namespace vantely::coding
