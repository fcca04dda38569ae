#pragma once

// What the direct-UDP lab test hands each end's peer program in a file: the
// relay allocation it joins, the device it joins as (with its private key)
// and the device at the other end.

#include <tuple>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely::testing {

struct DirectUDPLabEnd {
    RelayAllocation allocation;
    PairingDevice device;
    /// The raw P-256 scalar of `device`'s key.
    Bytes key;
    PairingDevice peer;

    static constexpr auto codingFields() {
        using E = DirectUDPLabEnd;
        using coding::field;
        return std::tuple{field("allocation", &E::allocation), field("device", &E::device), field("key", &E::key),
                          field("peer", &E::peer)};
    }
};

}  // namespace vantely::testing
