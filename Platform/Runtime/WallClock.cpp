/*
 * Cuts the system clock's time since its epoch down to a count of whole seconds.
 */
#include "Platform/Runtime/WallClock.hpp"

#include <chrono>

namespace vantely::runtime {

std::int64_t wallSeconds() {
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
}

}  // namespace vantely::runtime
