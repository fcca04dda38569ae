#pragma once

#include <functional>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/AddressFamily.hpp"
#include "PortMappingCore/NetworkInterface.hpp"
#include "PortMappingCore/PathStatus.hpp"

namespace vantely {

/// Why no mapping is attempted on the current network; each case carries the
/// status, interface or family that caused it, for the caller to report.
struct Ineligibility {
    /// The path is not satisfied.
    struct NotSatisfied {
        PathStatus status;
        friend bool operator==(const NotSatisfied&, const NotSatisfied&) = default;
        auto fields() const { return std::tie(status); }
    };
    /// The path has no interface.
    struct NoNetwork : PayloadFreeCase<NoNetwork> {};
    /// This tunnel carries the traffic.
    struct TunnelCarriesTraffic {
        NetworkInterface interface;
        friend bool operator==(const TunnelCarriesTraffic&, const TunnelCarriesTraffic&) = default;
        auto fields() const { return std::tie(interface); }
    };
    /// Internet traffic of a family leaves through this other interface than the primary one.
    struct SplitEgress {
        NetworkInterface interface;
        friend bool operator==(const SplitEgress&, const SplitEgress&) = default;
        auto fields() const { return std::tie(interface); }
    };
    /// The egress of this family is unknown.
    struct EgressUnknown {
        AddressFamily family;
        friend bool operator==(const EgressUnknown&, const EgressUnknown&) = default;
        auto fields() const { return std::tie(family); }
    };
    /// The primary interface is of a kind on which mappings are not attempted.
    struct UnsupportedPrimary {
        NetworkInterface interface;
        friend bool operator==(const UnsupportedPrimary&, const UnsupportedPrimary&) = default;
        auto fields() const { return std::tie(interface); }
    };
    /// No default router on the primary interface.
    struct NoRouter {
        NetworkInterface interface;
        friend bool operator==(const NoRouter&, const NoRouter&) = default;
        auto fields() const { return std::tie(interface); }
    };
    /// The system denies this process the local network; never the policy's
    /// verdict, for callers that learn of such a denial.
    struct LocalNetworkDenied : PayloadFreeCase<LocalNetworkDenied> {};
    using Value = std::variant<NotSatisfied, NoNetwork, TunnelCarriesTraffic, SplitEgress, EgressUnknown,
                               UnsupportedPrimary, NoRouter, LocalNetworkDenied>;

    Value value;

    friend bool operator==(const Ineligibility&, const Ineligibility&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::Ineligibility> {
    std::size_t operator()(const vantely::Ineligibility& reason) const noexcept {
        return vantely::hashChoice(reason.value);
    }
};
