#pragma once

#include <cstdint>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// A transport's buffer fill at one moment.
struct GatewayTransportBufferSnapshot {
    /// Received by the transport and not yet read.
    std::int64_t receiveBytes = 0;
    /// Handed to the transport and not yet acknowledged by the far end.
    std::int64_t sendBytesAwaitingAcknowledgement = 0;

    friend bool operator==(const GatewayTransportBufferSnapshot&, const GatewayTransportBufferSnapshot&) = default;
    static constexpr auto codingFields() {
        return std::tuple{
            coding::field("receiveBytes", &GatewayTransportBufferSnapshot::receiveBytes),
            coding::field("sendBytesAwaitingAcknowledgement",
                          &GatewayTransportBufferSnapshot::sendBytesAwaitingAcknowledgement)};
    }
};

}  // namespace vantely
