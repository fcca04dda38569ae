#pragma once

#include "VantelyLinkMappingProtocol/Listener.hpp"
#include "VantelyLinkMappingProtocol/MappingEndpoint.hpp"

namespace vantely {

/// One outside endpoint a router installed for one of a listener's sockets:
/// a road peers may take straight to the host.
struct ListenerDirectCandidate {
    Listener listener;
    MappingEndpoint endpoint;

    friend bool operator==(const ListenerDirectCandidate&, const ListenerDirectCandidate&) = default;
};

}  // namespace vantely
