#pragma once

#include <ostream>

#include "VantelyAccessProtocol/AccessRoute.hpp"

namespace vantely {

/// Readable candidates in failure messages.
inline void PrintTo(const DirectRouteCandidate& candidate, std::ostream* out) {
    *out << candidate.address << " port " << candidate.port;
}

}  // namespace vantely
