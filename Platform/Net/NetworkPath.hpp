#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/Net/NetworkInterfaces.hpp"

// The network path the machine uses, as a value: what the path monitor
// (PathMonitor.hpp) reports and what route classification reads.

namespace vantely::net {

/// One interface of a path.
struct PathInterface {
    PathInterface() = default;
    /// An interface known by name and kind alone (index 0, no facts).
    PathInterface(std::string interfaceName, InterfaceKind interfaceKind, unsigned interfaceIndex = 0,
                  LinkFacts linkFacts = {})
        : name(std::move(interfaceName)), kind(interfaceKind), index(interfaceIndex), facts(std::move(linkFacts)) {}

    std::string name;
    InterfaceKind kind = InterfaceKind::other;
    /// The kernel's interface index.
    unsigned index = 0;
    /// What the kind was judged from.
    LinkFacts facts;
    friend bool operator==(const PathInterface&, const PathInterface&) = default;
};

/// A router of a default route: its address (4 or 16 bytes) and the
/// interface it is reached through, which a link-local router needs as its
/// scope.
struct DefaultGateway {
    Bytes address;
    unsigned interfaceIndex = 0;
    friend bool operator==(const DefaultGateway&, const DefaultGateway&) = default;
};

struct NetworkPath {
    /// Some interface that is up carries a default route.
    bool satisfied = false;
    /// Up interfaces other than loopback, in preference order: those with a
    /// default route first (lowest metric first), then the rest by name.
    std::vector<PathInterface> interfaces;
    /// "name address" of every address of an up interface, sorted, so that a
    /// changed address is a changed path.
    std::vector<std::string> addresses;
    /// The routers of the main table's default routes of both families, one
    /// for each next hop of a multipath route, lowest metric first.
    std::vector<DefaultGateway> gateways{};
    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

}  // namespace vantely::net
