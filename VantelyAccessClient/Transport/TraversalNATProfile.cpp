/*
 * Judges from recorded public endpoints whether ports advance by a constant stride, and lists
 * ports to try next. predictedPorts() offers stride steps first and then neighbours to a collector
 * that drops repeats and out-of-range values, so the stride guesses lead the result.
 */
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "Platform/Net/AddressRules.hpp"

namespace vantely {
namespace {

std::size_t distinctSampleCount(const std::vector<TraversalEndpoint>& samples) {
    return std::unordered_set<TraversalEndpoint>(samples.begin(), samples.end()).size();
}

/// Collects ports in 1024...65535, each once, in the order offered.
class PortCollector {
public:
    // Takes a long so that sums below 0 or above 65535 are rejected here instead of wrapping in 16
    // bits.
    void offer(long port) {
        if (port < TraversalNATProfile::lowestPredictedPort || port > 65535) return;
        if (std::find(ports_.begin(), ports_.end(), port) == ports_.end()) ports_.push_back(port);
    }
    const std::vector<long>& ports() const { return ports_; }

private:
    std::vector<long> ports_;
};

}  // namespace

bool TraversalNATProfile::isUsableSample(const TraversalEndpoint& sample) {
    if (sample.port == 0) return false;
    auto bytes = numericAddressBytes(sample.address);
    return bytes && isUsableCandidateAddress(*bytes, false) && bytes->size() == 4;
}

bool TraversalNATProfile::isValid() const {
    return samples.size() <= largestSampleCount && std::all_of(samples.begin(), samples.end(), &TraversalNATProfile::isUsableSample);
}

// Ports 40000, 40002, 40004 give 2; a next port of 40007 would give nothing, as one differing step
// is enough to refuse. A falling sequence gives a negative stride.
std::optional<int> TraversalNATProfile::portStride() const {
    if (samples.size() < 2 || distinctSampleCount(samples) < 2) return std::nullopt;
    const auto& address = samples.front().address;
    if (std::any_of(samples.begin(), samples.end(), [&](const auto& s) { return s.address != address; }))
        return std::nullopt;
    int first = int(samples[1].port) - int(samples[0].port);
    if (first == 0 || std::abs(first) > strideLimit) return std::nullopt;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (int(samples[i].port) - int(samples[i - 1].port) != first) return std::nullopt;
    return first;
}

std::vector<TraversalEndpoint> TraversalNATProfile::predictedPorts() const {
    // Also keeps back() from being called on an empty list.
    if (distinctSampleCount(samples) < 2) return {};
    const auto& last = samples.back();
    PortCollector collector;
    // With last port 40004 and stride 2 this offers 40006 to 40068.
    if (auto stride = portStride())
        for (long step = 1; step <= strideLimit; ++step) collector.offer(long(last.port) + step * *stride);
    // Continuing that example, 40005 and 40003 are added, 40006 is dropped as a repeat, then 40002
    // is added although it was itself a sample.
    for (long offset = 1; offset <= windowWidth; ++offset) {
        collector.offer(long(last.port) + offset);
        collector.offer(long(last.port) - offset);
    }
    std::vector<TraversalEndpoint> predictions;
    // The collector's range check means this narrowing loses nothing.
    for (long port : collector.ports()) predictions.push_back({last.address, static_cast<std::uint16_t>(port)});
    return predictions;
}

}  // namespace vantely
