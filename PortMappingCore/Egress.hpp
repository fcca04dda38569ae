#pragma once

#include <functional>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/NetworkInterface.hpp"

namespace vantely {

/// How traffic of one address family leaves for the Internet.
struct Egress {
    /// Through this interface.
    struct Interface {
        NetworkInterface interface;
        friend bool operator==(const Interface&, const Interface&) = default;
        auto fields() const { return std::tie(interface); }
    };
    /// The system has no route for the family.
    struct NoRoute : PayloadFreeCase<NoRoute> {};
    /// No answer about the route was obtained.
    struct Unknown : PayloadFreeCase<Unknown> {};
    using Value = std::variant<Interface, NoRoute, Unknown>;

    Value value;

    friend bool operator==(const Egress&, const Egress&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::Egress> {
    std::size_t operator()(const vantely::Egress& egress) const noexcept { return vantely::hashChoice(egress.value); }
};
