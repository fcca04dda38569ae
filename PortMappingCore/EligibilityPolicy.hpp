#pragma once

#include <functional>
#include <tuple>
#include <variant>
#include <vector>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/Ineligibility.hpp"
#include "PortMappingCore/RouteSnapshot.hpp"

// Whether router port mappings can work and mean something on the current
// network: Internet traffic must leave through one ordinary local network
// (Wi-Fi or wired Ethernet) that has a default router. Stateless.

namespace vantely {

/// The interface to map on, with the snapshot's routers on it (never none
/// when the policy makes it), in snapshot order.
struct EligibleInterface {
    NetworkInterface interface;
    std::vector<Router> routers;

    friend bool operator==(const EligibleInterface&, const EligibleInterface&) = default;
};

struct EligibilityDecision {
    struct Eligible {
        EligibleInterface eligible;
        friend bool operator==(const Eligible&, const Eligible&) = default;
        auto fields() const { return std::tie(eligible); }
    };
    struct Ineligible {
        Ineligibility reason;
        friend bool operator==(const Ineligible&, const Ineligible&) = default;
        auto fields() const { return std::tie(reason); }
    };
    using Value = std::variant<Eligible, Ineligible>;

    Value value;

    friend bool operator==(const EligibilityDecision&, const EligibilityDecision&) = default;
};

struct EligibilityPolicy {
    /// The first objection, in this order: the path is not satisfied; it has
    /// no interface; the primary is a tunnel; the IPv4, then the IPv6 egress
    /// is unknown or leaves through another interface (by index) than the
    /// primary; the primary is no physical LAN; no router is on it.
    EligibilityDecision evaluate(const RouteSnapshot& snapshot) const;

    friend bool operator==(const EligibilityPolicy&, const EligibilityPolicy&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::EligibleInterface> {
    std::size_t operator()(const vantely::EligibleInterface& eligible) const noexcept {
        return vantely::hashValues(eligible.interface, vantely::hashRange(eligible.routers));
    }
};

template <>
struct std::hash<vantely::EligibilityDecision> {
    std::size_t operator()(const vantely::EligibilityDecision& decision) const noexcept {
        return vantely::hashChoice(decision.value);
    }
};

/// All policies are equal.
template <>
struct std::hash<vantely::EligibilityPolicy> {
    std::size_t operator()(const vantely::EligibilityPolicy&) const noexcept { return 0; }
};
