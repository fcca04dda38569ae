#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"

namespace vantely {

/// One source observation connection of a discovery round, as the benchmark
/// reports it.
struct NetworkBenchmarkSourceObservationDiagnostics {
    /// 4 or 6: the family of the local address the connection was bound to.
    std::int64_t addressFamily = 4;
    double elapsedMilliseconds = 0;
    bool succeeded = false;
    std::optional<NetworkBenchmarkFailureInfo> failure;

    friend bool operator==(const NetworkBenchmarkSourceObservationDiagnostics&,
                           const NetworkBenchmarkSourceObservationDiagnostics&) = default;
    static constexpr auto codingFields() {
        using D = NetworkBenchmarkSourceObservationDiagnostics;
        using coding::field;
        return std::tuple{field("addressFamily", &D::addressFamily),
                          field("elapsedMilliseconds", &D::elapsedMilliseconds),
                          field("succeeded", &D::succeeded), field("failure", &D::failure)};
    }
};

}  // namespace vantely
