#pragma once

#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"

namespace vantely {

/// The switches with which a user takes direct routes out of play; the relay
/// is never switched off.
struct TransportTestPolicy {
    bool directTCP = true;
    bool directUDP = true;

    /// Both switches on.
    static constexpr TransportTestPolicy defaultPolicy() { return {}; }

    /// Whether either switch is off.
    constexpr bool restrictsDirectRoutes() const { return !directTCP || !directUDP; }

    /// Whether a benchmark may run `path`: the relay and the adaptive path
    /// always, the UDP paths with directUDP, the TCP paths with directTCP.
    constexpr bool permits(NetworkBenchmarkPath path) const {
        switch (path) {
            case NetworkBenchmarkPath::udp4:
            case NetworkBenchmarkPath::udp6:
                return directUDP;
            case NetworkBenchmarkPath::mappedTCP:
            case NetworkBenchmarkPath::localTCP:
                return directTCP;
            case NetworkBenchmarkPath::relay:
            case NetworkBenchmarkPath::adaptive:
                break;
        }
        return true;
    }

    friend bool operator==(const TransportTestPolicy&, const TransportTestPolicy&) = default;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("directTCP", &TransportTestPolicy::directTCP),
                          coding::field("directUDP", &TransportTestPolicy::directUDP)};
    }
};

}  // namespace vantely
