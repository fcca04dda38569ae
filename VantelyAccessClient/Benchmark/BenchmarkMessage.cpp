/*
 * Turns benchmark messages into canonical JSON and back through the shared codec; the caller sets
 * the byte limit for decoding.
 */
#include "VantelyAccessClient/Benchmark/BenchmarkMessage.hpp"

#include "Platform/Coding/Codec.hpp"

namespace vantely {

std::string encodeBenchmarkMessage(const BenchmarkMessage& message) { return coding::canonicalJSON(message); }

BenchmarkMessage decodeBenchmarkMessage(std::string_view json, std::size_t maximumBytes) {
    return coding::decodeJSON<BenchmarkMessage>(json, maximumBytes);
}

}  // namespace vantely
