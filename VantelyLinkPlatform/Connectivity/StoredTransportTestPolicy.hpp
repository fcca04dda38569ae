#pragma once

#include <functional>

#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"

namespace vantely {

/// The policy `settings` hold, read now; the default policy (both direct
/// routes on) when it cannot be read.
TransportTestPolicy storedTransportTestPolicy(const TransportTestSettings& settings);

/// A closure that reads the user's stored policy afresh on every call, so a
/// changed setting counts from its next use; any thread.
std::function<TransportTestPolicy()> liveTransportTestPolicy();

}  // namespace vantely
