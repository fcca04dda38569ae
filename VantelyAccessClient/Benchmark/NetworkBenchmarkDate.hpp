#pragma once

#include <cstdint>

#include "Platform/Coding/CodecDeclarations.hpp"

namespace vantely {

/// A wall-clock instant that a benchmark result or report records, in whole
/// seconds since 1970-01-01 UTC. JSON carries it as ISO 8601 UTC text with
/// whole seconds, "2025-03-01T09:30:00Z", and reads only that form.
struct NetworkBenchmarkDate {
    std::int64_t secondsSince1970 = 0;

    /// The system clock's now.
    static NetworkBenchmarkDate now();

    friend bool operator==(const NetworkBenchmarkDate&, const NetworkBenchmarkDate&) = default;
};

}  // namespace vantely

namespace vantely::coding {

template <>
struct Codec<NetworkBenchmarkDate> {
    static JSON encode(const NetworkBenchmarkDate& date);
    static NetworkBenchmarkDate decode(const JSON& json);
};

}  // namespace vantely::coding
