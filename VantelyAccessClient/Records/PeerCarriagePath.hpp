/*
 * Keeps the carrier in a variant, so only the details of the one in use exist: address, port and
 * round trip for UDP, a route kind alone for TCP, nothing for the relay.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"

namespace vantely {

/// The carrier an adaptive tunnel uses now, as its relay route reports it.
struct PeerCarriagePath {
    struct DirectTCP {
        PeerRouteKind route = PeerRouteKind::unknown;
        friend bool operator==(const DirectTCP&, const DirectTCP&) = default;
    };
    struct DirectUDP {
        std::string address;
        std::uint16_t port = 0;
        runtime::ContinuousClock::duration roundTrip{};
        PeerRouteKind route = PeerRouteKind::unknown;
        friend bool operator==(const DirectUDP&, const DirectUDP&) = default;
    };
    struct Relay {
        friend bool operator==(const Relay&, const Relay&) = default;
    };

    // The order matters: a default-constructed value holds the first alternative, DirectTCP with
    // an unknown route.
    std::variant<DirectTCP, DirectUDP, Relay> value;

    friend bool operator==(const PeerCarriagePath&, const PeerCarriagePath&) = default;
};

}  // namespace vantely
