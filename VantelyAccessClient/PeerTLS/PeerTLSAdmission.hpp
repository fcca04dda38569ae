#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "Platform/Runtime/ContinuousClock.hpp"

// The limits under which a listener admits incoming connections, decided
// from counters alone, before any TLS work is done for a connection.

namespace vantely {

struct PeerTLSAdmission {
    /// Connections registered at once.
    static constexpr std::size_t registeredLimit = 8;
    /// Admissions within any window.
    static constexpr std::size_t windowLimit = 64;
    static constexpr std::chrono::seconds window{60};
    /// Registered connections from one source host other than loopback.
    static constexpr std::size_t perSourceLimit = 2;

    /// Forgets the admissions a window or more away from `now`, then admits
    /// when every limit leaves room, recording `now` as an admission.
    /// A refusal records nothing.
    static bool admit(std::vector<runtime::ContinuousInstant>& admissions, std::size_t registered,
                      std::size_t registeredFromSource, runtime::ContinuousInstant now);
};

}  // namespace vantely
