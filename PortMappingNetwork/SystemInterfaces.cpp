/*
 * Converts the network layer's two descriptions of a link, NetworkLink and PathInterface, into the
 * port-mapping NetworkInterface. Both overloads pass name, index and facts to judged(), so the
 * same facts give the same kind by either route.
 */
#include "PortMappingNetwork/SystemInterfaces.hpp"

namespace vantely {
namespace {

std::optional<NetworkInterface> judged(const std::string& name, unsigned index, const net::LinkFacts& facts) {
    if (index == 0) return std::nullopt;
    return NetworkInterface{name, index, interfaceKind(net::linkClass(facts))};
}

}  // namespace

InterfaceKind interfaceKind(net::LinkClass linkClass) {
    // Without a default label, compilers can warn when a new LinkClass has no case here.
    switch (linkClass) {
    case net::LinkClass::wifi: return InterfaceKind::wifi;
    case net::LinkClass::wiredEthernet: return InterfaceKind::wiredEthernet;
    case net::LinkClass::cellular: return InterfaceKind::cellular;
    case net::LinkClass::loopback: return InterfaceKind::loopback;
    case net::LinkClass::tunnel: return InterfaceKind::tunnel;
    case net::LinkClass::peerToPeer: return InterfaceKind::peerToPeer;
    case net::LinkClass::bridge: return InterfaceKind::bridge;
    case net::LinkClass::virtualLink: return InterfaceKind::virtual_;
    case net::LinkClass::other: return InterfaceKind::other;
    }
    // Reached for a value that matches none of the cases, so the function still returns a kind.
    return InterfaceKind::other;
}

std::optional<NetworkInterface> networkInterface(const net::NetworkLink& link) {
    return judged(link.name, link.index, link.facts);
}

std::optional<NetworkInterface> networkInterface(const net::PathInterface& interface) {
    return judged(interface.name, interface.index, interface.facts);
}

}  // namespace vantely
