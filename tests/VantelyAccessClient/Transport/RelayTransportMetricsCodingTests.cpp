/*
 * Checks the JSON form of the relay metrics record, above all the difference between a rate that
 * is absent and one that is 0. Both tests start from distinctCounters(): the first varies the two
 * optional rates and encodes the record, the second edits the encoded JSON and decodes it. The two
 * rates may be left out of the JSON, while the other counters tested must be present as integers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Records/RelayTransportMetrics.hpp"

namespace vantely {
namespace {

using coding::JSON;

/// A record whose every counter differs, so a field coded under the wrong key shows.
RelayTransportMetrics distinctCounters() {
    // The values are positional, so a field added or moved in the record shifts those behind it
    // without a compile error where the types agree.
    return RelayTransportMetrics{3, 16, 7000000, 250, 600, 500, 3, 5, 2, 300,
                                 1, 4500, 200, 600, 3, 100, 400, 4000, 2500};
}

// Replaces only the two rates; the remaining counters stay those of distinctCounters().
RelayTransportMetrics withRates(std::optional<std::int64_t> bytes, std::optional<std::int64_t> messages) {
    auto metrics = distinctCounters();
    metrics.sendBytesPerSecond = bytes;
    metrics.sendMessagesPerSecond = messages;
    return metrics;
}

TEST(RelayTransportMetricsCoding, RatesAreCodedOnlyWhenPresent) {
    struct Case {
        const char* label;
        RelayTransportMetrics metrics;
        std::size_t keys;
    };
    // The record has 19 fields, and each absent rate removes one key. A rate of 0 still counts as
    // present, so encoding must test for a value and not for a non-zero number.
    const Case cases[] = {
        {"both rates", withRates(7000000, 250), 19},
        {"both rates absent", withRates(std::nullopt, std::nullopt), 17},
        {"a byte rate of 0", withRates(0, std::nullopt), 18},
        {"a message rate of 0", withRates(std::nullopt, 0), 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const JSON json = coding::encode(c.metrics);
        EXPECT_EQ(json.size(), c.keys);
        EXPECT_EQ(json.contains("sendBytesPerSecond"), c.metrics.sendBytesPerSecond.has_value());
        EXPECT_EQ(json.contains("sendMessagesPerSecond"), c.metrics.sendMessagesPerSecond.has_value());
        // Also rules out writing an absent rate as null, since null is not an integer.
        for (const auto& [key, value] : json.items()) EXPECT_TRUE(value.is_number_integer()) << key;
        EXPECT_EQ(coding::decodeJSON<RelayTransportMetrics>(coding::canonicalJSON(c.metrics), 4096), c.metrics);
    }
    // Absent is not 0, in either rate.
    EXPECT_NE(withRates(0, 250), withRates(std::nullopt, 250));
    EXPECT_NE(withRates(7000000, 0), withRates(7000000, std::nullopt));
}

TEST(RelayTransportMetricsCoding, DecodingRequiresEveryCounterAsAnInteger) {
    struct Case {
        const char* label;
        std::function<void(JSON&)> change;
        // Empty means that decoding must throw.
        std::optional<RelayTransportMetrics> decoded;
    };
    const auto full = distinctCounters();
    // Unknown keys are ignored and a missing rate decodes as absent, but any other missing counter
    // is an error. Numbers are not converted: text, null and 1.5 are refused. 18446744073709551615
    // is the largest unsigned 64-bit value and must be refused, not wrapped to a negative count.
    const Case cases[] = {
        {"unchanged", [](JSON&) {}, full},
        {"an unknown key", [](JSON& json) { json["averageAcknowledgementMicroseconds"] = 2000; }, full},
        {"no byte rate", [](JSON& json) { json.erase("sendBytesPerSecond"); }, withRates(std::nullopt, 250)},
        {"no rates", [](JSON& json) {
             json.erase("sendBytesPerSecond");
             json.erase("sendMessagesPerSecond");
         },
         withRates(std::nullopt, std::nullopt)},
        {"no largestChunk", [](JSON& json) { json.erase("largestChunk"); }, std::nullopt},
        {"no protocolVersion", [](JSON& json) { json.erase("protocolVersion"); }, std::nullopt},
        {"no maximumAcknowledgementMicroseconds",
         [](JSON& json) { json.erase("maximumAcknowledgementMicroseconds"); }, std::nullopt},
        {"a counter as text", [](JSON& json) { json["sentBytes"] = "600"; }, std::nullopt},
        {"a counter with a fraction", [](JSON& json) { json["creditWaits"] = 1.5; }, std::nullopt},
        {"a counter that is null", [](JSON& json) { json["bufferedBytes"] = nullptr; }, std::nullopt},
        {"a rate as text", [](JSON& json) { json["sendMessagesPerSecond"] = "250"; }, std::nullopt},
        {"a counter beyond 64 bits", [](JSON& json) { json["sentChunks"] = 18446744073709551615ull; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Encoded afresh for each case, so one edit cannot leak into the next.
        JSON json = coding::encode(full);
        c.change(json);
        if (c.decoded)
            EXPECT_EQ(coding::decode<RelayTransportMetrics>(json), *c.decoded);
        else
            EXPECT_THROW(coding::decode<RelayTransportMetrics>(json), coding::DecodingError);
    }
}

}  // namespace
}  // namespace vantely
