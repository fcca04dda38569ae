#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Runtime/Clock.hpp"

// The service's two times: the continuous clock for leases, idle limits and
// relay windows, and wall-clock seconds for what records carry (issuedAt,
// expiresAt). Tests inject both.

namespace vantely::service {

struct ServiceClock {
    runtime::Clock continuous;
    std::function<std::int64_t()> wallSeconds;

    static ServiceClock system();
};

}  // namespace vantely::service
