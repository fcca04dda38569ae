#pragma once

#include <cstdint>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// The size of one benchmark test. No defaults and no bounds here: the
/// client and the host's trial service check them.
struct NetworkBenchmarkOptions {
    /// Payload bytes sent in each direction, upload and download.
    std::int64_t bytesPerDirection = 0;
    /// Idle-latency pings.
    std::int64_t pingCount = 0;

    friend bool operator==(const NetworkBenchmarkOptions&, const NetworkBenchmarkOptions&) = default;
    static constexpr auto codingFields() {
        using O = NetworkBenchmarkOptions;
        using coding::field;
        return std::tuple{field("bytesPerDirection", &O::bytesPerDirection), field("pingCount", &O::pingCount)};
    }
};

}  // namespace vantely
