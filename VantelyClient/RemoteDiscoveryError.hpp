#pragma once

#include <cstdint>
#include <variant>

#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// What held up or stopped a browse, or kept one service from resolving.
/// Equal when the case and, for the first three, the code are equal.
struct RemoteDiscoveryError {
    /// An error code reported by the DNS service.
    struct DNS {
        std::int32_t code = 0;
        friend bool operator==(const DNS&, const DNS&) = default;
    };
    /// An error code of the network layer.
    struct Network {
        std::int32_t code = 0;
        friend bool operator==(const Network&, const Network&) = default;
    };
    /// An error code of the TLS layer.
    struct TLS {
        std::int32_t code = 0;
        friend bool operator==(const TLS&, const TLS&) = default;
    };
    /// The user has not allowed access to the local network.
    struct LocalNetworkDenied : PayloadFreeCase<LocalNetworkDenied> {};
    /// A service did not resolve in time.
    struct ResolutionTimedOut : PayloadFreeCase<ResolutionTimedOut> {};
    /// A service resolved to something that is no valid endpoint.
    struct InvalidEndpoint : PayloadFreeCase<InvalidEndpoint> {};
    using Value = std::variant<DNS, Network, TLS, LocalNetworkDenied, ResolutionTimedOut, InvalidEndpoint>;

    Value value;

    friend bool operator==(const RemoteDiscoveryError&, const RemoteDiscoveryError&) = default;
};

}  // namespace vantely
