#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// One measured transfer of a benchmark test, upload or download, fixed when
/// it is made: its throughput is computed then and travels with it. JSON
/// keys are the field names, all required.
class NetworkBenchmarkTransfer {
public:
    /// An empty transfer; what decoding starts from.
    NetworkBenchmarkTransfer() = default;
    /// `seconds` on the continuous clock, kept as given; `sha256` in 64
    /// lower-case hexadecimal digits; the loaded ping times in the order
    /// they were answered.
    NetworkBenchmarkTransfer(std::int64_t bytes, double seconds, std::string sha256,
                             std::vector<double> loadedRTTMilliseconds);

    std::int64_t bytes() const { return bytes_; }
    double seconds() const { return seconds_; }
    const std::string& sha256() const { return sha256_; }
    /// bytes × 8 / seconds / 10^6, with at least a microsecond as the duration.
    double megabitsPerSecond() const { return megabitsPerSecond_; }
    const std::vector<double>& loadedRTTMilliseconds() const { return loadedRTTMilliseconds_; }

    friend bool operator==(const NetworkBenchmarkTransfer&, const NetworkBenchmarkTransfer&) = default;
    static constexpr auto codingFields() {
        using T = NetworkBenchmarkTransfer;
        using coding::field;
        return std::tuple{field("bytes", &T::bytes_), field("seconds", &T::seconds_), field("sha256", &T::sha256_),
                          field("megabitsPerSecond", &T::megabitsPerSecond_),
                          field("loadedRTTMilliseconds", &T::loadedRTTMilliseconds_)};
    }

private:
    std::int64_t bytes_ = 0;
    double seconds_ = 0;
    std::string sha256_;
    double megabitsPerSecond_ = 0;
    std::vector<double> loadedRTTMilliseconds_;
};

}  // namespace vantely
