#pragma once

#include <optional>

#include "Platform/Net/LinkFacts.hpp"
#include "Platform/Net/NetworkInterfaces.hpp"
#include "Platform/Net/NetworkPath.hpp"
#include "PortMappingCore/InterfaceKind.hpp"
#include "PortMappingCore/NetworkInterface.hpp"

// The kernel's links as port-mapping interfaces: the network layer reads and
// judges each link once, and port mapping names its class in its own words,
// so the path monitor and the eligibility policy never see one link as two
// different kinds.

namespace vantely {

/// The port-mapping kind of the same name.
InterfaceKind interfaceKind(net::LinkClass linkClass);
/// Nothing for an index that is no interface's (0).
std::optional<NetworkInterface> networkInterface(const net::NetworkLink& link);
std::optional<NetworkInterface> networkInterface(const net::PathInterface& interface);

}  // namespace vantely
