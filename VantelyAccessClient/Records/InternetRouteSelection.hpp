#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Records/DirectRouteEvidence.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"

// The road that won a route race, as route racing reports it. Only the shape
// is defined here; the race that fills it lives with route racing.

namespace vantely {

struct InternetRouteSelection {
    struct DirectTCP {
        PeerRouteKind route = PeerRouteKind::unknown;
        friend bool operator==(const DirectTCP&, const DirectTCP&) = default;
    };
    struct DirectInternet {
        DirectRouteEvidence evidence;
        friend bool operator==(const DirectInternet&, const DirectInternet&) = default;
    };
    struct DirectUDP {
        std::string address;
        std::uint16_t port = 0;
        runtime::ContinuousClock::duration roundTrip{};
        PeerRouteKind route = PeerRouteKind::unknown;
        friend bool operator==(const DirectUDP&, const DirectUDP&) = default;
    };
    struct LocalNetwork {
        friend bool operator==(const LocalNetwork&, const LocalNetwork&) = default;
    };
    struct Relay {
        friend bool operator==(const Relay&, const Relay&) = default;
    };

    std::variant<DirectTCP, DirectInternet, DirectUDP, LocalNetwork, Relay> value;

    friend bool operator==(const InternetRouteSelection&, const InternetRouteSelection&) = default;
};

}  // namespace vantely
