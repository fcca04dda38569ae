#pragma once

#include <cstdint>

#include "VantelyAccessProtocol/RelayMessages.hpp"

// How long a relay waits for joins and re-attachments, and how many carrier
// epochs one session may go through. The defaults are the most the clients
// tolerate; tests shorten them.

namespace vantely::service {

struct RelayLimits {
    /// After a side's socket is lost, how long both sides have to join again.
    std::int64_t reattachSeconds = 30;
    /// How long a new socket has to send its join after the challenge.
    std::int64_t joinSeconds = 15;
    /// The last carrier epoch a session may reach; the next loss ends it.
    std::uint64_t maximumEpoch = RelayReady::maximumCarrierEpoch;
};

}  // namespace vantely::service
