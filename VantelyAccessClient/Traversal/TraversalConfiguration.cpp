#include "VantelyAccessClient/Traversal/TraversalConfiguration.hpp"

#include <utility>

#include "Platform/Settings/ProcessServiceSettings.hpp"

namespace vantely {

TraversalConfiguration TraversalConfiguration::standard(std::optional<TraversalMappingProvider> mapping) {
    TraversalConfiguration configuration;
    configuration.stunServers = settings::processServiceSettings().stunServers;
    configuration.mapping = std::move(mapping);
    configuration.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return true; };
    return configuration;
}

TraversalConfiguration TraversalConfiguration::localTest() {
    TraversalConfiguration configuration;
    // A service on loopback has no STUN server or router to ask, and its
    // tests must see every byte cross the relay.
    configuration.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return false; };
    return configuration;
}

}  // namespace vantely
