/*
 * Pairs the runtime's continuous clock with its wall-clock seconds for real use.
 */
#include "AccessService/Records/ServiceClock.hpp"

#include "Platform/Runtime/WallClock.hpp"

namespace vantely::service {

ServiceClock ServiceClock::system() { return ServiceClock{runtime::Clock::continuous(), runtime::wallSeconds}; }

}  // namespace vantely::service
