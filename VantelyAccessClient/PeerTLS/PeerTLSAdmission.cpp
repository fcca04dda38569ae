/*
 * Applies the connection limits to the caller's counts and its list of recent admission times,
 * which each call prunes first.
 */
#include "VantelyAccessClient/PeerTLS/PeerTLSAdmission.hpp"

#include <algorithm>

namespace vantely {

bool PeerTLSAdmission::admit(std::vector<runtime::ContinuousInstant>& admissions, std::size_t registered,
                             std::size_t registeredFromSource, runtime::ContinuousInstant now) {
    // Distance is taken in either direction, so an entry later than now can be dropped too. An
    // entry 59 s away still counts; one exactly 60 s away does not.
    std::erase_if(admissions, [now](runtime::ContinuousInstant admission) {
        auto distance = now > admission ? now - admission : admission - now;
        return distance >= window;
    });
    if (registered >= registeredLimit || admissions.size() >= windowLimit || registeredFromSource >= perSourceLimit)
        return false;
    admissions.push_back(now);
    return true;
}

}  // namespace vantely
