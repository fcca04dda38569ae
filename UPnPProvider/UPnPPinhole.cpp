/*
 * Works out from a pinhole's last grant when its lease ends and when to renew it. Both times count
 * from updatedAt.
 */
#include "UPnPProvider/UPnPPinhole.hpp"

#include <algorithm>
#include <ostream>

#include "UPnPProvider/UPnPMapping.hpp"

namespace vantely {

std::ostream& operator<<(std::ostream& out, const UPnPPinholeID& id) { return out << id.description(); }

runtime::ContinuousInstant UPnPPinhole::requestedExpiry() const {
    return updatedAt + std::chrono::seconds(request.lease);
}

runtime::ContinuousInstant UPnPPinhole::renewalDue() const {
    std::chrono::seconds lease(request.lease);
    // A timeout of 0 counts as none. Timeout 600 with lease 3600 gives 600.
    std::chrono::seconds interval =
        outboundTimeout && *outboundTimeout != 0 ? std::min(std::chrono::seconds(*outboundTimeout), lease) : lease;
    return updatedAt + renewalDelay(interval, lease);
}

}  // namespace vantely
