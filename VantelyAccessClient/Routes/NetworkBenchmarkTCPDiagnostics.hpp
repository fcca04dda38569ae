#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"
#include "VantelyAccessClient/Records/DirectRouteDiscoveryDiagnostics.hpp"

namespace vantely {

/// The direct TCP section of a benchmark result: how often the host's offer
/// was asked for, what the resolver last learnt, and one entry per candidate
/// attempt in the order the attempts ended.
struct NetworkBenchmarkTCPDiagnostics {
    struct Attempt {
        std::int64_t candidateIndex = 0;
        /// 4 or 6.
        std::int64_t addressFamily = 4;
        /// Absent when no dial target was made.
        std::optional<bool> usesNAT64;
        double elapsedMilliseconds = 0;
        bool succeeded = false;
        std::optional<NetworkBenchmarkFailureInfo> failure;
        /// The benchmark's classification of the network layer's error.
        std::optional<NetworkBenchmarkFailureInfo> networkFailure;

        friend bool operator==(const Attempt&, const Attempt&) = default;
        static constexpr auto codingFields() {
            using coding::field;
            return std::tuple{field("candidateIndex", &Attempt::candidateIndex),
                              field("addressFamily", &Attempt::addressFamily),
                              field("usesNAT64", &Attempt::usesNAT64),
                              field("elapsedMilliseconds", &Attempt::elapsedMilliseconds),
                              field("succeeded", &Attempt::succeeded), field("failure", &Attempt::failure),
                              field("networkFailure", &Attempt::networkFailure)};
        }
    };

    std::int64_t discoveryPolls = 0;
    std::optional<DirectRouteDiscoveryDiagnostics> discovery;
    std::vector<Attempt> attempts;

    friend bool operator==(const NetworkBenchmarkTCPDiagnostics&, const NetworkBenchmarkTCPDiagnostics&) = default;
    static constexpr auto codingFields() {
        using T = NetworkBenchmarkTCPDiagnostics;
        using coding::field;
        return std::tuple{field("discoveryPolls", &T::discoveryPolls), field("discovery", &T::discovery),
                          field("attempts", &T::attempts)};
    }
};

}  // namespace vantely
