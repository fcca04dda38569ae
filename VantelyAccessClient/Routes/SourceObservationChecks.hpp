#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"

// What a source observation connection checks before it asks for a budget
// slot or touches the network. Each broken rule is `PairingError::invalidProof`.

namespace vantely {

struct SourceObservationTarget {
    URL url;
    /// A plain "ws" URL to a loopback host (tests and a local service).
    bool loopback = false;
    /// The lease the control connection registered.
    UUID leaseID;
};

/// The URL is "wss" to exactly `serviceHostName` on port 443 (or none), or
/// "ws" to 127.0.0.1, localhost or ::1, with the path "/v3/control/" and the
/// registration route's shard, and no query, fragment, user or password.
/// The registration opens a lease. The ports number 1 to 8, are distinct and
/// at least 49152. The local address is a numeric, usable candidate address,
/// loopback only for a loopback URL.
SourceObservationTarget checkSourceObservation(std::string_view url, std::string_view localAddress,
                                               const std::vector<std::uint16_t>& ports,
                                               const RendezvousRequest& registration,
                                               std::string_view serviceHostName);

}  // namespace vantely
