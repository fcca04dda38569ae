#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Coding/CodecDeclarations.hpp"

namespace vantely {

/// A snapshot of the byte stream's buffers and of its flow controller's
/// estimates, for diagnostics and benchmark snapshots. JSON keys are the field
/// names; absent estimates are left out.
struct TraversalBufferMetrics {
    /// The send window.
    std::int64_t sendWindowBytes = 0;
    /// Written bytes the peer has not yet acknowledged.
    std::int64_t outstandingBytes = 0;
    std::int64_t peakOutstandingBytes = 0;
    /// Most received bytes held at once, ready and out of order.
    std::int64_t peakReceiveBytes = 0;
    std::optional<double> deliveryBytesPerSecond;
    std::optional<double> minimumReceiptMilliseconds;
    std::optional<double> maximumReceiptMilliseconds;

    friend bool operator==(const TraversalBufferMetrics&, const TraversalBufferMetrics&) = default;
};

}  // namespace vantely

namespace vantely::coding {

template <>
struct Codec<TraversalBufferMetrics> {
    static JSON encode(const TraversalBufferMetrics& metrics);
    static TraversalBufferMetrics decode(const JSON& json);
};

}  // namespace vantely::coding
