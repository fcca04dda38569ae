#pragma once

#include <functional>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMapping/MappingLease.hpp"

namespace vantely {

/// What a held mapping reports about itself after it was installed.
/// Compared and hashed by case and payload.
struct HeldMappingUpdate {
    /// Renewed, or its external address, port or lifetime changed: the new lease.
    struct Changed {
        MappingLease lease;
        friend bool operator==(const Changed&, const Changed&) = default;
        auto fields() const { return std::tie(lease); }
    };
    /// To be reported lost for now; the adapter keeps holding it and may
    /// report it changed again.
    struct Suspended : PayloadFreeCase<Suspended> {};
    /// Gone as far as the adapter knows; the router may or may not still hold it.
    struct Lost {
        bool routerMayHold = false;
        friend bool operator==(const Lost&, const Lost&) = default;
        auto fields() const { return std::tie(routerMayHold); }
    };
    using Value = std::variant<Changed, Suspended, Lost>;

    Value value;

    friend bool operator==(const HeldMappingUpdate&, const HeldMappingUpdate&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::HeldMappingUpdate> {
    std::size_t operator()(const vantely::HeldMappingUpdate& update) const noexcept {
        return vantely::hashChoice(update.value);
    }
};
