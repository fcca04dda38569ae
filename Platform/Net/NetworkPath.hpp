#pragma once

#include <string>
#include <vector>

#include "Platform/Net/NetworkInterfaces.hpp"

// The network path the machine uses, as a value: what the path monitor
// (PathMonitor.hpp) reports and what route classification reads.

namespace vantely::net {

/// One interface of a path.
struct PathInterface {
    std::string name;
    InterfaceKind kind = InterfaceKind::other;
    friend bool operator==(const PathInterface&, const PathInterface&) = default;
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
    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

}  // namespace vantely::net
