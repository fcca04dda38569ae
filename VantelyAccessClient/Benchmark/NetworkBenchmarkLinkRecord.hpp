#pragma once

#include <cstdint>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkInvitation.hpp"

namespace vantely {

/// The JSON record a benchmark link carries in its fragment. It holds the
/// controller's private key, so it deliberately has no printer: only the
/// link's redacted form may ever be shown.
struct NetworkBenchmarkLinkRecord {
    static constexpr std::int64_t currentVersion = 1;
    /// The raw P-256 scalar.
    static constexpr std::size_t controllerKeySize = 32;

    std::int64_t version = currentVersion;
    /// Signed by the host device named inside it.
    SignedPairing<BenchmarkInvitation> descriptor;
    Bytes controllerKey;

    static constexpr auto codingFields() {
        using R = NetworkBenchmarkLinkRecord;
        using coding::field;
        return std::tuple{field("version", &R::version), field("descriptor", &R::descriptor),
                          field("controllerKey", &R::controllerKey)};
    }
};

}  // namespace vantely
