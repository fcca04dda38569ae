#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/PCPConfiguration.hpp"
#include "PCPCore/WireProtocol.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "PortMappingCore/InternetAddress.hpp"

// What passes between the router session and a mapping machine.

namespace vantely {

/// The router's answer to one request of one mapping, as the machine sees it.
struct RouterMappingReply {
    /// A short-lifetime error: ask again after this.
    struct RetryAfter {
        std::chrono::nanoseconds wait;
    };
    /// Any other error.
    struct Refused {
        MappingFailure failure;
    };
    /// Success with a lifetime and an external port.
    struct Granted {};
    /// Success with lifetime 0 or external port 0.
    struct DeletionAccepted {};
    using Outcome = std::variant<RetryAfter, Refused, Granted, DeletionAccepted>;

    Outcome outcome;
    /// Seconds.
    std::uint32_t lifetime = 0;
    /// PCP: the assigned address; NAT-PMP: the server's as last learned.
    std::optional<InternetAddress> externalAddress;
    std::uint16_t externalPort = 0;
};

/// The facts a machine step may use while the server is ready.
struct MappingContext {
    WireProtocol wire;
    InternetAddress clientAddress;
    const PCPConfiguration& configuration;
    runtime::ContinuousInstant now;
};

/// The server as a release sees it.
struct ServerAvailability {
    /// A delete can be sent now.
    struct Ready {
        MappingContext context;
    };
    /// Still probing, or idle: a delete waits for it.
    struct Pending {};
    /// Unresponsive or unusable: nothing can be sent.
    struct Unavailable {};
    using Value = std::variant<Ready, Pending, Unavailable>;

    Value value;
};

}  // namespace vantely
