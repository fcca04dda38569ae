#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "UPnPCore/SSDPMessages.hpp"

// The parameters, result and failures of one SSDP search on the approved link.

namespace vantely {

/// Where search requests go.
struct SSDPDestination {
    InternetAddress address;
    std::uint16_t port = 0;

    /// 239.255.255.250:1900.
    static const SSDPDestination ipv4Multicast;
    std::string description() const { return address.description() + ":" + std::to_string(port); }
    bool operator==(const SSDPDestination&) const = default;
};

inline const SSDPDestination SSDPDestination::ipv4Multicast{InternetAddress(239, 255, 255, 250), 1900};

struct SSDPSearchConfiguration {
    using Duration = runtime::ContinuousClock::duration;

    /// One request a target, in order, every round.
    std::vector<SSDPSearchTarget> targets = SSDPSearchTarget::gatewayTargets();
    /// MX, clamped to 1-5 in the datagrams; no effect on timing.
    std::int64_t maximumWait = 2;
    /// How long the search runs from its start.
    Duration window = std::chrono::seconds(3);
    /// Round k is due at start + k × resendInterval; 0 or less sends nothing.
    std::int64_t rounds = 2;
    Duration resendInterval = std::chrono::seconds(1);
    /// Caps on responders kept: from all hosts but the router, from one such
    /// host, from the router.
    std::int64_t maximumResponders = 16;
    std::int64_t maximumRespondersPerSource = 8;
    std::int64_t maximumRouterResponders = 32;
    /// Datagrams read in one pass before yielding (at least 1).
    std::int64_t drainBatch = 64;
    /// Datagrams read from one host but the router; more are discarded.
    std::int64_t maximumDatagramsPerSource = 256;
    SSDPDestination destination = SSDPDestination::ipv4Multicast;
    /// Pause between passes while the socket is empty.
    Duration drainInterval = std::chrono::milliseconds(20);

    bool operator==(const SSDPSearchConfiguration&) const = default;
};

struct SSDPResponder {
    SSDPResponse response;
    /// The sender's IPv4 address (its port is not kept).
    InternetAddress source;
    /// From the search's start to the datagram's read.
    runtime::ContinuousClock::duration delay{};

    bool operator==(const SSDPResponder&) const = default;
};

struct SSDPSearchReport {
    std::vector<SSDPResponder> responders;
    /// Repeated datagrams (same source and bytes) and repeated responder keys.
    std::int64_t duplicates = 0;
    /// From a source the link does not admit.
    std::int64_t offLink = 0;
    /// Longer than 2048 bytes, or not a parsable 200 answer.
    std::int64_t malformed = 0;
    /// From a source that already has its cap of responders.
    std::int64_t overSourceLimit = 0;
    /// From a host but the router beyond its datagram cap.
    std::int64_t discarded = 0;
    /// Every IPv4 datagram read.
    std::int64_t datagrams = 0;
    /// Hosts but the router reached `maximumResponders`.
    bool reachedLimit = false;

    bool operator==(const SSDPSearchReport&) const = default;
};

/// A failed socket call: what it was and its errno.
struct SSDPSocketError {
    std::string operation;
    int code = 0;

    /// The operation, ": " and the system's message for the code.
    std::string description() const;
    bool operator==(const SSDPSocketError&) const = default;
};

struct SSDPSearchError {
    VANTELY_NESTED_ENUM(Kind, socket, cancelled)

    Kind kind = Kind::socket;
    /// `socket`.
    SSDPSocketError socket;

    bool operator==(const SSDPSearchError&) const = default;
};

}  // namespace vantely
