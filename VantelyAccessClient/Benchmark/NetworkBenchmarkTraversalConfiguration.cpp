/*
 * Restricts a traversal configuration to one benchmark path by wrapping its datagram check, so
 * that traffic cannot leave by a road the test is not measuring. The relay path also loses its
 * STUN and mapping settings.
 */
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkTraversalConfiguration.hpp"

#include <utility>

#include "Platform/Net/AddressRules.hpp"

namespace vantely {

namespace {

bool benchmarkPathPermitsDestination(NetworkBenchmarkPath path, const TraversalEndpoint& destination) {
    switch (path) {
    case NetworkBenchmarkPath::relay:
    case NetworkBenchmarkPath::mappedTCP:
    case NetworkBenchmarkPath::localTCP: return false;
    case NetworkBenchmarkPath::udp4:
    case NetworkBenchmarkPath::udp6: {
        // A host name is neither family's literal, so neither path sends to it.
        auto literal = numericAddressBytes(destination.address);
        // Address length in bytes tells the families apart: a 16-byte literal passes udp6 and
        // fails udp4.
        const std::size_t length = path == NetworkBenchmarkPath::udp4 ? 4 : 16;
        return literal && literal->size() == length;
    }
    case NetworkBenchmarkPath::adaptive: return true;
    }
    return false;
}

}  // namespace

TraversalConfiguration benchmarkConfiguration(TraversalConfiguration configuration, NetworkBenchmarkPath path) {
    if (path == NetworkBenchmarkPath::relay) {
        configuration.stunServers.clear();
        configuration.mapping.reset();
        configuration.resolveSTUN = nullptr;
    }
    // The earlier check is moved into the closure before the new one is assigned over it, so both
    // stay in force. The path is captured by value because the closure outlives this call.
    configuration.permitsDatagram = [given = std::move(configuration.permitsDatagram), path](
                                        ByteView datagram, const TraversalEndpoint& destination) {
        // An absent check permits everything, as the session reads it.
        if (given && !given(datagram, destination)) return false;
        // Reached only when the given check agreed or was absent, so the path rule can narrow that
        // check but never widen it.
        return benchmarkPathPermitsDestination(path, destination);
    };
    return configuration;
}

}  // namespace vantely
