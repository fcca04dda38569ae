/*
 * Carries the figures of one connection as plain values, with no lock and no link back to the
 * running pump. Each relay direction has its own set of call, byte and wait counters, and each of
 * the two streams has its own buffer samples. Every struct here lists its own fields for coding
 * and compares by value, and the outer struct builds on the nested ones for both.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/Records/GatewayTransportBufferSnapshot.hpp"

namespace vantely {

/// The byte-pump accounting of one gateway connection, as a snapshot.
struct GatewayTransportMetrics {
    /// The counters of one relay direction; all saturate instead of wrapping.
    struct Direction {
        // The zero initialisers make a default-constructed Direction a valid account of a
        // connection that has moved nothing; without them the plain integers could hold
        // indeterminate values.
        std::int64_t readCalls = 0;
        std::int64_t writeCalls = 0;
        std::int64_t readBytes = 0;
        std::int64_t writtenBytes = 0;
        std::int64_t readFailures = 0;
        std::int64_t writeFailures = 0;
        std::int64_t readWaitMicroseconds = 0;
        // Kept beside the total so that one long stall can be told from many short waits: ten
        // waits of 100 and a single wait of 1000 both total 1000, but the maximum is 100 in the
        // first case and 1000 in the second.
        std::int64_t maximumReadWaitMicroseconds = 0;
        std::int64_t writeWaitMicroseconds = 0;
        std::int64_t maximumWriteWaitMicroseconds = 0;
        // Shows what an average hides: three reads of 100, 100 and 1000 bytes average 400, while
        // this holds 1000.
        std::int64_t largestReadBytes = 0;
        /// The chunk whose write is in progress at the snapshot; 0 without one.
        std::int64_t forwardingBytes = 0;
        /// How long the read or write in progress has waited; absent without one.
        std::optional<std::int64_t> currentReadWaitMicroseconds;
        // A present 0 still says that a write is in progress, so test for presence and not for a
        // non-zero value.
        std::optional<std::int64_t> currentWriteWaitMicroseconds;

        // The defaulted comparison of the enclosing struct needs this one; without it that
        // operator would be deleted.
        friend bool operator==(const Direction&, const Direction&) = default;
        static constexpr auto codingFields() {
            using coding::field;
            return std::tuple{field("readCalls", &Direction::readCalls),
                              field("writeCalls", &Direction::writeCalls),
                              field("readBytes", &Direction::readBytes),
                              field("writtenBytes", &Direction::writtenBytes),
                              field("readFailures", &Direction::readFailures),
                              field("writeFailures", &Direction::writeFailures),
                              field("readWaitMicroseconds", &Direction::readWaitMicroseconds),
                              field("maximumReadWaitMicroseconds", &Direction::maximumReadWaitMicroseconds),
                              field("writeWaitMicroseconds", &Direction::writeWaitMicroseconds),
                              field("maximumWriteWaitMicroseconds", &Direction::maximumWriteWaitMicroseconds),
                              field("largestReadBytes", &Direction::largestReadBytes),
                              field("forwardingBytes", &Direction::forwardingBytes),
                              field("currentReadWaitMicroseconds", &Direction::currentReadWaitMicroseconds),
                              field("currentWriteWaitMicroseconds", &Direction::currentWriteWaitMicroseconds)};
        }
    };

    /// Buffer samples of one stream's transport.
    struct Transport {
        /// Samples that returned a value.
        std::int64_t samples = 0;
        // Empty differs from a snapshot of zeros, which says that a sample was taken and found
        // both buffers empty.
        std::optional<GatewayTransportBufferSnapshot> latest;
        // The two maxima are separate numbers and need not come from the same sample: samples of
        // 10 and 500, then 300 and 20, give maxima of 300 and 500.
        std::int64_t maximumReceiveBytes = 0;
        std::int64_t maximumSendBytesAwaitingAcknowledgement = 0;

        friend bool operator==(const Transport&, const Transport&) = default;
        static constexpr auto codingFields() {
            using coding::field;
            return std::tuple{field("samples", &Transport::samples), field("latest", &Transport::latest),
                              field("maximumReceiveBytes", &Transport::maximumReceiveBytes),
                              field("maximumSendBytesAwaitingAcknowledgement",
                                    &Transport::maximumSendBytesAwaitingAcknowledgement)};
        }
    };

    /// From the start of the connection to the snapshot, 0 to one day.
    std::int64_t elapsedMicroseconds = 0;
    // Both directions share one type, so the compiler does not notice if they are swapped.
    Direction nativeToPeer;
    Direction peerToNative;
    Transport nativeTransport;
    Transport peerTransport;

    friend bool operator==(const GatewayTransportMetrics&, const GatewayTransportMetrics&) = default;
    static constexpr auto codingFields() {
        using M = GatewayTransportMetrics;
        using coding::field;
        // A field added to Direction's own list covers both directions with no change here.
        return std::tuple{field("elapsedMicroseconds", &M::elapsedMicroseconds),
                          field("nativeToPeer", &M::nativeToPeer), field("peerToNative", &M::peerToNative),
                          field("nativeTransport", &M::nativeTransport), field("peerTransport", &M::peerTransport)};
    }
};

}  // namespace vantely
