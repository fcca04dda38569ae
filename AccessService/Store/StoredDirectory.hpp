#pragma once

#include <memory>

#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Records/ServiceDirectory.hpp"
#include "AccessService/Store/ServiceDatabase.hpp"

// The directory the rendezvous, control and relay handlers read, answered
// from the database: groups as their stored bundles replay, live shares, and
// the recent-nonce record.

namespace vantely::service {

ServiceDirectory storedDirectory(std::shared_ptr<ServiceDatabase> database, ServiceClock clock);

}  // namespace vantely::service
