#pragma once

#include <variant>

#include "Platform/Net/DNSSD/HostPortEndpoint.hpp"
#include "Platform/Net/DNSSD/ServiceEndpoint.hpp"

// Where a secure transport dials, or whom an accepted one came from.

namespace vantely::net {

using TransportEndpoint = std::variant<HostPortEndpoint, ServiceEndpoint>;

}  // namespace vantely::net
