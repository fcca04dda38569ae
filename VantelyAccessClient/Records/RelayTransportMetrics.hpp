/*
 * Defines a plain record of signed counters and two optional rates, with no logic that updates
 * them: whoever fills it sets each member. Equality compares the members one by one, and
 * codingFields() pairs every member with a text key, so code that works on field lists can visit
 * the record by name without knowing its type.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// The counters of one relay channel: what it sent and received, how credit
/// and pacing held it back, its peaks and its acknowledgement times.
struct RelayTransportMetrics {
    std::int64_t protocolVersion = 0;
    /// Data chunks that may be unacknowledged at once.
    std::int64_t windowChunks = 0;
    /// The pacing rates; absent is not 0.
    std::optional<std::int64_t> sendBytesPerSecond;
    std::optional<std::int64_t> sendMessagesPerSecond;
    // The members from here on are plain integers starting at 0, so unlike the two rates they
    // cannot tell unmeasured from none.
    std::int64_t sentBytes = 0;
    std::int64_t receivedBytes = 0;
    std::int64_t sentChunks = 0;
    std::int64_t receivedChunks = 0;
    std::int64_t acknowledgedChunks = 0;
    std::int64_t largestChunk = 0;
    std::int64_t creditWaits = 0;
    std::int64_t pacingMicroseconds = 0;
    std::int64_t outstandingBytes = 0;
    // Nothing here derives a peak from its current value; the code that fills the record must keep
    // the two in step.
    std::int64_t peakOutstandingBytes = 0;
    std::int64_t peakOutstandingChunks = 0;
    std::int64_t bufferedBytes = 0;
    std::int64_t peakBufferedBytes = 0;
    std::int64_t acknowledgementMicroseconds = 0;
    std::int64_t maximumAcknowledgementMicroseconds = 0;

    // An absent rate and a present 0 compare as different, so two records that match in all other
    // members are still unequal then.
    friend bool operator==(const RelayTransportMetrics&, const RelayTransportMetrics&) = default;
    // Needs no instance, since it yields member pointers rather than values. A member added above
    // joins the comparison by itself but is missing from the field list until it gets an entry
    // here.
    static constexpr auto codingFields() {
        using M = RelayTransportMetrics;
        using coding::field;
        // The keys are separate literals, so renaming a member leaves its key as it was.
        return std::tuple{field("protocolVersion", &M::protocolVersion),
                          field("windowChunks", &M::windowChunks),
                          field("sendBytesPerSecond", &M::sendBytesPerSecond),
                          field("sendMessagesPerSecond", &M::sendMessagesPerSecond),
                          field("sentBytes", &M::sentBytes),
                          field("receivedBytes", &M::receivedBytes),
                          field("sentChunks", &M::sentChunks),
                          field("receivedChunks", &M::receivedChunks),
                          field("acknowledgedChunks", &M::acknowledgedChunks),
                          field("largestChunk", &M::largestChunk),
                          field("creditWaits", &M::creditWaits),
                          field("pacingMicroseconds", &M::pacingMicroseconds),
                          field("outstandingBytes", &M::outstandingBytes),
                          field("peakOutstandingBytes", &M::peakOutstandingBytes),
                          field("peakOutstandingChunks", &M::peakOutstandingChunks),
                          field("bufferedBytes", &M::bufferedBytes),
                          field("peakBufferedBytes", &M::peakBufferedBytes),
                          field("acknowledgementMicroseconds", &M::acknowledgementMicroseconds),
                          field("maximumAcknowledgementMicroseconds", &M::maximumAcknowledgementMicroseconds)};
    }
};

}  // namespace vantely
