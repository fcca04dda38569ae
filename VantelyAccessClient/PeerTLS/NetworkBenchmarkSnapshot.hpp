#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkMappingDiagnostics.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferMetrics.hpp"
#include "VantelyAccessClient/Records/TraversalMetrics.hpp"

namespace vantely {

/// One side's state at one moment of a benchmark test: the machine, the
/// traversal session's figures when the snapshot comes from one, and the
/// route in use. JSON keys are the field names in this order; absent
/// optionals are left out, the others are required when decoding.
struct NetworkBenchmarkSnapshot {
    /// The operating system's version text.
    std::string system;
    std::optional<std::string> applicationBuild;
    std::optional<TraversalBufferMetrics> buffers;
    std::optional<TraversalMetrics> traversal;
    /// 4 or 6: the family of the traversal session's selected UDP path.
    std::optional<std::int64_t> udpFamily;
    std::uint64_t relayBytes = 0;
    std::uint64_t directBytes = 0;
    std::optional<PeerRouteKind> route;
    std::optional<bool> tunnelInterfacePresent;
    /// The benchmark host's TCP mapping; only host snapshots carry it.
    std::optional<NetworkBenchmarkMappingDiagnostics> tcpMapping;
    std::optional<TransportTestPolicy> testPolicy;

    /// A new snapshot of this machine: its system version text and build
    /// version, both counters 0, everything else absent.
    static NetworkBenchmarkSnapshot ofThisMachine();

    friend bool operator==(const NetworkBenchmarkSnapshot&, const NetworkBenchmarkSnapshot&) = default;
    static constexpr auto codingFields() {
        using S = NetworkBenchmarkSnapshot;
        using coding::field;
        return std::tuple{field("system", &S::system),
                          field("applicationBuild", &S::applicationBuild),
                          field("buffers", &S::buffers),
                          field("traversal", &S::traversal),
                          field("udpFamily", &S::udpFamily),
                          field("relayBytes", &S::relayBytes),
                          field("directBytes", &S::directBytes),
                          field("route", &S::route),
                          field("tunnelInterfacePresent", &S::tunnelInterfacePresent),
                          field("tcpMapping", &S::tcpMapping),
                          field("testPolicy", &S::testPolicy)};
    }
};

}  // namespace vantely
