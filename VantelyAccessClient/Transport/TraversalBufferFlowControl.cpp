/*
 * Sizes a send window from measured round trips and delivery rates. recordSend logs each send as a
 * flight, with what had been delivered by then. acknowledge removes the flights it covers,
 * measures the newest of them and passes a usable rate to acceptSample, which keeps the highest
 * recent one and has resize set limit_. Sends must be recorded with growing ends, or the search
 * for covered flights fails.
 */
#include "VantelyAccessClient/Transport/TraversalBufferFlowControl.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vantely {
namespace {

using namespace std::chrono_literals;

constexpr double smallestRTT = 0.001;
constexpr auto rateHorizon = 2s;
constexpr double windowSlack = 0.02;
constexpr double windowHeadroom = 65536;

double seconds(runtime::ContinuousClock::duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

void TraversalFlowControl::recordSend(std::uint64_t end, std::uint64_t delivered, Instant now, bool saturated) {
    if (saturated && !firstSaturated_) firstSaturated_ = now;
    if (end - delivered >= payloadBytes && !firstPayload_) firstPayload_ = now;
    // After an idle spell the delivery clock starts at this send, so the pause does not lower the
    // measured rate.
    Instant deliveryStart = now;
    if (flights_.empty()) {
        firstSent_ = now;
    } else {
        deliveryStart = flights_.front().deliveryStart;
        if (lastDelivery_) deliveryStart = std::max(deliveryStart, *lastDelivery_);
    }
    flights_.push_back(Flight{end, saturated, now, delivered, deliveryStart, firstSent_.value_or(now)});
    while (flights_.size() > maximumFlights) flights_.pop_front();
}

void TraversalFlowControl::acknowledge(std::uint64_t acknowledgement, Instant now) {
    // Flights are in send order, so their ends grow: the covered ones are a prefix.
    auto covered = std::find_if(flights_.begin(), flights_.end(),
                                [&](const Flight& flight) { return flight.end > acknowledgement; });
    // Nothing new is covered, as with a repeated acknowledgement, so there is no sample to take.
    if (covered == flights_.begin()) {
        lastDelivery_ = now;
        return;
    }
    Flight sample = *std::prev(covered);
    flights_.erase(flights_.begin(), covered);
    firstSent_ = sample.sent;

    double rtt = std::max(seconds(now - sample.sent), smallestRTT);
    minimumRTT_ = std::min(minimumRTT_.value_or(rtt), rtt);
    maximumRTT_ = std::max(maximumRTT_.value_or(rtt), rtt);

    std::uint64_t delivered = acknowledgement - sample.delivered;
    if (delivered < smallestSample) {
        lastDelivery_ = now;
        return;
    }
    // Dividing by the longest interval keeps a burst from inflating the rate: 100,000 bytes sent
    // over 40 ms and delivered over 50 ms, with a 20 ms round trip, give 2,000,000 bytes per
    // second. The round trip's 1 ms floor also rules out division by zero.
    double interval = std::max({seconds(sample.sent - sample.sendStart), seconds(now - sample.deliveryStart), rtt});
    double sampleRate = static_cast<double>(delivered) / interval;
    // An unsaturated sample may only show how little there was to send, so once a rate exists it
    // counts only if it is no lower.
    bool accepted = rate_ ? (sample.saturated || sampleRate >= *rate_)
                          : (sample.saturated || (flights_.empty() && delivered >= smallestFirstSample));
    if (accepted) acceptSample(sampleRate, now);
    lastDelivery_ = now;
}

void TraversalFlowControl::acceptSample(double sampleRate, Instant now) {
    while (!rates_.empty() && now - rates_.front().first > rateHorizon) rates_.pop_front();
    rates_.emplace_back(now, sampleRate);
    while (rates_.size() > maximumRates) rates_.pop_front();
    rate_ = std::max_element(rates_.begin(), rates_.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->second;
    resize(now);
}

void TraversalFlowControl::resize(Instant now) {
    // With a 50 ms minimum round trip and 1,000,000 bytes per second this is 0.12 * 1,000,000 +
    // 65,536 = 185,536 bytes. Both optionals must be set before the call.
    double target = (2 * *minimumRTT_ + windowSlack) * *rate_ + windowHeadroom;
    target = target < smallestLimit ? smallestLimit : std::min(target, double(largestLimit));
    if (target < double(limit_)) {
        // A shrink waits two minimum round trips after the window first
        // filled, so that the first samples of a busy period cannot starve it.
        std::optional<Instant> reference = firstSaturated_ ? firstSaturated_ : firstPayload_;
        if (reference && seconds(now - *reference) < 2 * *minimumRTT_) return;
    }
    auto rounded = static_cast<std::int64_t>(std::ceil(target));
    // Growth at most doubles the limit per call, while a shrink applies in one step.
    limit_ = std::min({2 * limit_, rounded, largestLimit});
}

}  // namespace vantely
