#pragma once

#include <optional>

#include "Platform/Net/NetworkInterfaces.hpp"
#include "Platform/Net/NetworkPath.hpp"
#include "PortMappingCore/LinkFacts.hpp"
#include "PortMappingCore/NetworkInterface.hpp"

// The kernel's links as port-mapping interfaces: the facts the network layer
// reads, judged by the port-mapping rules of what counts as a local network.

namespace vantely {

LinkFacts linkFacts(const net::LinkFacts& facts);
/// Nothing for an index that is no interface's (0).
std::optional<NetworkInterface> networkInterface(const net::NetworkLink& link);
std::optional<NetworkInterface> networkInterface(const net::PathInterface& interface);

}  // namespace vantely
