#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyClient/DiagnosticRecordValues.hpp"

namespace vantely {

/// A snapshot of the counters of a relayed transport, written as JSON for
/// diagnosis: its identifier, when the counters were read, and each counter
/// given, keyed by its case name and clamped to what a JSON number carries
/// exactly. A counter not given is absent.
class RemoteRelayTransportDiagnostics {
public:
    /// Read from text by exact case name (caseNamed); allCases gives them in
    /// this order.
    VANTELY_NESTED_ENUM(Counter, protocolVersion, windowChunks, sendBytesPerSecond, sendMessagesPerSecond, sentBytes,
                        receivedBytes, sentChunks, receivedChunks, acknowledgedChunks, largestChunk, pacingMicroseconds,
                        creditWaits, outstandingBytes, peakOutstandingBytes, peakOutstandingChunks, bufferedBytes,
                        peakBufferedBytes, acknowledgementMicroseconds, maximumAcknowledgementMicroseconds);
    /// The keys of the JSON form, in the order written.
    VANTELY_NESTED_ENUM(CodingKey, id, observedAt, counters);

    /// The counters, keyed by their case names.
    using Counters = diagnostic_records::NamedCounters;

    /// 2^53 − 1, the largest integer every JSON reader keeps exactly.
    static constexpr std::int64_t maximumCounterValue = diagnostic_records::maximumCounterValue;

    RemoteRelayTransportDiagnostics(const UUID& id, std::chrono::system_clock::time_point observedAt,
                                    const std::map<Counter, std::int64_t>& counters);

    const UUID& id() const { return id_; }
    /// Seconds since 1 January 1970 UTC, with fraction.
    double observedAt() const { return observedAt_; }
    const Counters& counters() const { return counters_; }

    /// Compact JSON with the keys "id" (upper-case text), "observedAt" and
    /// "counters" in that order; the record is never read back.
    std::string encodedJSON() const;

private:
    UUID id_;
    double observedAt_;
    Counters counters_;
};

}  // namespace vantely
