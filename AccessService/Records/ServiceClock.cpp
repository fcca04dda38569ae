#include "AccessService/Records/ServiceClock.hpp"

#include <chrono>

namespace vantely::service {

ServiceClock ServiceClock::system() {
    return ServiceClock{runtime::Clock::continuous(), [] {
                            return std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                .count();
                        }};
}

}  // namespace vantely::service
