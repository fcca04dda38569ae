/*
 * Builds the configuration, raising durations that are too small to a floor so that the header's
 * getters can return them unchecked.
 */
#include "PCPCore/PCPConfiguration.hpp"

#include <algorithm>

namespace vantely {

using namespace std::chrono_literals;

// Short values are raised, not refused: a `maximumLifetime` of 10 s becomes 60 s, and a negative
// `restartRenewalWindow` becomes 0. No upper bound is applied here.
PCPConfiguration::PCPConfiguration(WireProtocol firstProtocol, bool allowsNATPMP,
                                   RetransmissionPolicy pcpRetransmission, RetransmissionPolicy natPMPRetransmission,
                                   Duration maximumLifetime, Duration maximumErrorWait, Duration restartRenewalWindow,
                                   Duration restartCooldown)
    : firstProtocol_(firstProtocol),
      allowsNATPMP_(allowsNATPMP),
      pcpRetransmission_(pcpRetransmission),
      natPMPRetransmission_(natPMPRetransmission),
      maximumLifetime_(std::max<Duration>(maximumLifetime, 60s)),
      maximumErrorWait_(std::max<Duration>(maximumErrorWait, 1s)),
      restartRenewalWindow_(std::max<Duration>(restartRenewalWindow, 0s)),
      restartCooldown_(std::max<Duration>(restartCooldown, 1s)) {}

}  // namespace vantely
