#pragma once

#include <string_view>

#include "Platform/Core/UUID.hpp"
#include "Platform/Net/TransportEndpoint.hpp"

// The DNS-SD vocabulary of every local-network route: a paired host's
// listener and a temporary guest listener each advertise one instance, named
// by a UUID in lower-case text (the host's id, or the invitation's).

namespace vantely {

struct PeerLANService {
    static constexpr std::string_view pairedServiceType = "_vantely-link._tcp";
    static constexpr std::string_view guestServiceType = "_vantely-guest._tcp";
    static constexpr std::string_view domain = "local.";

    /// The instance named by `id` (lower case) of the guest or the paired type in "local.".
    static net::ServiceEndpoint endpoint(const UUID& id, bool guest);
};

}  // namespace vantely
