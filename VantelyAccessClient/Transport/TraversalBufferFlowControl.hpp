#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "Platform/Runtime/ContinuousClock.hpp"

// The send window of the reliable byte stream: it measures the delivery rate
// from the peer's acknowledgements (which report what the peer's reader has
// consumed) and sizes the window to what the best rate of the last 2 seconds
// carries in two minimum round trips plus 20 ms, plus 64 KiB.

namespace vantely {

class TraversalFlowControl {
public:
    using Instant = runtime::ContinuousInstant;

    static constexpr std::int64_t initialLimit = 1048576;
    static constexpr std::int64_t smallestLimit = 131072;
    static constexpr std::int64_t largestLimit = 4194304;
    static constexpr std::size_t maximumFlights = 128;
    static constexpr std::size_t maximumRates = 64;
    /// Outstanding bytes from which a send counts as carrying payload.
    static constexpr std::uint64_t payloadBytes = 16384;
    /// Delivered bytes below which a sample gives no rate.
    static constexpr std::uint64_t smallestSample = 16384;
    /// Delivered bytes an unsaturated first sample needs.
    static constexpr std::uint64_t smallestFirstSample = 128000;

    /// One send of new data not yet covered by an acknowledgement.
    struct Flight {
        std::uint64_t end = 0;
        bool saturated = false;
        Instant sent;
        std::uint64_t delivered = 0;
        Instant deliveryStart;
        Instant sendStart;
    };

    /// Called for every segment that extends the highest offset sent.
    void recordSend(std::uint64_t end, std::uint64_t delivered, Instant now, bool saturated);
    /// Called for every acknowledgement above the previous one.
    void acknowledge(std::uint64_t acknowledgement, Instant now);

    std::int64_t limit() const { return limit_; }
    /// The delivery-rate estimate, bytes per second.
    std::optional<double> rate() const { return rate_; }
    /// Seconds.
    std::optional<double> minimumRTT() const { return minimumRTT_; }
    std::optional<double> maximumRTT() const { return maximumRTT_; }
    const std::deque<Flight>& flights() const { return flights_; }
    std::optional<Instant> lastDelivery() const { return lastDelivery_; }

private:
    void acceptSample(double sampleRate, Instant now);
    void resize(Instant now);

    std::deque<Flight> flights_;
    std::optional<Instant> firstSaturated_;
    std::optional<Instant> firstPayload_;
    std::optional<Instant> lastDelivery_;
    std::optional<Instant> firstSent_;
    std::deque<std::pair<Instant, double>> rates_;
    std::int64_t limit_ = initialLimit;
    std::optional<double> rate_;
    std::optional<double> minimumRTT_;
    std::optional<double> maximumRTT_;
};

}  // namespace vantely
