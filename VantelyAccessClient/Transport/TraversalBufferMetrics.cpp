/*
 * Converts a metrics snapshot to a JSON object and back, driven by two tables that pair each JSON
 * key with a member pointer. encode and decode walk the same tables, so a field added to one of
 * them is both written and read. The integer fields are required when decoding, while the
 * estimates may be missing.
 */
#include "VantelyAccessClient/Transport/TraversalBufferMetrics.hpp"

#include <string>

#include "Platform/Coding/Codec.hpp"

namespace vantely::coding {
namespace {

using Metrics = TraversalBufferMetrics;

// The JSON layer has no floating-point codec of its own; these three fields
// are the only ones of the stream's records that need one.
constexpr std::pair<const char*, std::int64_t Metrics::*> integerFields[] = {
    {"sendWindowBytes", &Metrics::sendWindowBytes},
    {"outstandingBytes", &Metrics::outstandingBytes},
    {"peakOutstandingBytes", &Metrics::peakOutstandingBytes},
    {"peakReceiveBytes", &Metrics::peakReceiveBytes},
};
constexpr std::pair<const char*, std::optional<double> Metrics::*> estimateFields[] = {
    {"deliveryBytesPerSecond", &Metrics::deliveryBytesPerSecond},
    {"minimumReceiptMilliseconds", &Metrics::minimumReceiptMilliseconds},
    {"maximumReceiptMilliseconds", &Metrics::maximumReceiptMilliseconds},
};

}  // namespace

JSON Codec<TraversalBufferMetrics>::encode(const TraversalBufferMetrics& metrics) {
    JSON object = JSON::object();
    for (const auto& [key, member] : integerFields) object[key] = metrics.*member;
    // The test is on the optional, not on its value, so an estimate of 0.0 is still written.
    for (const auto& [key, member] : estimateFields)
        if (metrics.*member) object[key] = *(metrics.*member);
    return object;
}

TraversalBufferMetrics Codec<TraversalBufferMetrics>::decode(const JSON& json) {
    if (!json.is_object()) throwTypeMismatch("an object", json);
    TraversalBufferMetrics metrics;
    for (const auto& [key, member] : integerFields) {
        auto found = json.find(key);
        if (found == json.end())
            throw DecodingError(DecodingErrorKind::keyNotFound,
                                "No value associated with key \"" + std::string(key) + "\".");
        metrics.*member = Codec<std::int64_t>::decode(*found);
    }
    for (const auto& [key, member] : estimateFields) {
        auto found = json.find(key);
        // A missing key and an explicit null both leave the optional empty, which is how an object
        // written without estimates decodes to an equal value.
        if (found == json.end() || found->is_null()) continue;
        // An integer literal counts as a number too: 25 is read as 25.0.
        if (!found->is_number()) throwTypeMismatch("a number", *found);
        metrics.*member = found->get<double>();
    }
    return metrics;
}

}  // namespace vantely::coding
