#pragma once

#include <array>
#include <string_view>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What an interface is, as far as port mapping cares: mappings are asked
/// only on an ordinary local network (`isPhysicalLAN`).
enum class InterfaceKind { wifi, wiredEthernet, cellular, loopback, tunnel, peerToPeer, bridge, virtual_, other };

/// Written out for the one case named after a C++ keyword: its enumerator is
/// virtual_, its name "virtual".
constexpr auto enumCaseNames(InterfaceKind) {
    return std::array<std::string_view, 9>{"wifi",       "wiredEthernet", "cellular", "loopback", "tunnel",
                                           "peerToPeer", "bridge",        "virtual",  "other"};
}

/// Wi-Fi or wired Ethernet.
constexpr bool isPhysicalLAN(InterfaceKind kind) {
    return kind == InterfaceKind::wifi || kind == InterfaceKind::wiredEthernet;
}

}  // namespace vantely
