#pragma once

// What the relay scope lab test hands each end's peer program in a file: the
// route the host is published under, the device the end acts as (with its
// private key) and the device at the other end.

#include <tuple>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"

namespace vantely::testing {

struct RelayScopeLabEnd {
    AccessRoute route;
    PairingDevice device;
    /// The raw P-256 scalar of `device`'s key.
    Bytes key;
    PairingDevice peer;

    static constexpr auto codingFields() {
        using E = RelayScopeLabEnd;
        using coding::field;
        return std::tuple{field("route", &E::route), field("device", &E::device), field("key", &E::key),
                          field("peer", &E::peer)};
    }
};

}  // namespace vantely::testing
