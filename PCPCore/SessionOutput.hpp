#pragma once

#include <functional>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "PCPCore/CaseError.hpp"
#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/Outgoing.hpp"
#include "PCPCore/ServerState.hpp"
#include "PortMappingCore/MappingID.hpp"

namespace vantely {

/// A change of the server, as the session reports it.
struct ServerEvent {
    /// Ready in this protocol, with a NAT-PMP server's external address when known.
    struct Ready {
        WireProtocol wire;
        std::optional<InternetAddress> externalAddress;
        friend bool operator==(const Ready&, const Ready&) = default;
        auto fields() const { return std::tie(wire, externalAddress); }
    };
    using Renegotiating = ServerChange::Renegotiating;
    using Restarted = ServerChange::Restarted;
    using Unresponsive = ServerChange::Unresponsive;
    using Unusable = ServerChange::Unusable;
    using ExternalAddressChanged = ServerChange::ExternalAddressChanged;
    using Value = std::variant<Ready, Renegotiating, Restarted, Unresponsive, Unusable, ExternalAddressChanged>;

    Value value;

    friend bool operator==(const ServerEvent&, const ServerEvent&) = default;
};

struct SessionEvent {
    struct Server {
        ServerEvent event;
        friend bool operator==(const Server&, const Server&) = default;
        auto fields() const { return std::tie(event); }
    };
    struct Mapping {
        MappingID id;
        MappingEvent event;
        friend bool operator==(const Mapping&, const Mapping&) = default;
        auto fields() const { return std::tie(id, event); }
    };
    using Value = std::variant<Server, Mapping>;

    Value value;

    friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

/// What one step of a router session returns: the requests to send, in
/// order, and the events in the order they happened.
struct SessionOutput {
    std::vector<Outgoing> outgoing;
    std::vector<SessionEvent> events;

    friend bool operator==(const SessionOutput&, const SessionOutput&) = default;
};

/// Why a mapping cannot be added: the identifier is taken, or another mapping
/// (the payload) holds the transport and internal port.
VANTELY_ENUM(SessionErrorCase, duplicateMapping, internalPortInUse);

using SessionError = CaseError<SessionErrorCase, MappingID>;
using SessionFailure = DescribedFailure<SessionError>;

}  // namespace vantely

template <>
struct std::hash<vantely::ServerEvent> {
    std::size_t operator()(const vantely::ServerEvent& event) const noexcept {
        return vantely::hashChoice(event.value);
    }
};

template <>
struct std::hash<vantely::SessionEvent> {
    std::size_t operator()(const vantely::SessionEvent& event) const noexcept {
        return vantely::hashChoice(event.value);
    }
};

template <>
struct std::hash<vantely::SessionOutput> {
    std::size_t operator()(const vantely::SessionOutput& output) const noexcept {
        return vantely::hashCombine(vantely::hashRange(output.outgoing), vantely::hashRange(output.events));
    }
};
