#pragma once

// The packet keys of one fixed traversal session, both roles, so that every
// run of a traversal fuzz target seals and opens with the same keys.

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"

namespace vantely::fuzz {

struct TraversalKeys {
    TraversalAuthentication host;
    TraversalAuthentication controller;
};

inline const TraversalKeys& traversalKeys() {
    static const TraversalKeys shared = [] {
        Bytes secret(32, 0x11);
        UUID session = *UUID::parse("8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10");
        return TraversalKeys{TraversalAuthentication::derive(secret, session, RelayRole::host),
                             TraversalAuthentication::derive(secret, session, RelayRole::controller)};
    }();
    return shared;
}

}  // namespace vantely::fuzz
