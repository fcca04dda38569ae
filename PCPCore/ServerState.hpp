#pragma once

#include <functional>
#include <optional>
#include <tuple>
#include <variant>

#include "PCPCore/WireProtocol.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InternetAddress.hpp"

namespace vantely {

/// Why a router's PCP or NAT-PMP server cannot be used: it saw another client
/// address than the one in the request (PCP result 12), or no protocol both
/// sides speak.
VANTELY_ENUM(ServerUnusableReason, addressMismatch, noCommonProtocol);

/// The server as the client sees it.
struct ServerState {
    struct Idle : PayloadFreeCase<Idle> {};
    /// A probe in this protocol is outstanding.
    struct Probing {
        WireProtocol wire;
        friend bool operator==(const Probing&, const Probing&) = default;
        auto fields() const { return std::tie(wire); }
    };
    /// The server answered in this protocol; mappings may be requested.
    struct Ready {
        WireProtocol wire;
        friend bool operator==(const Ready&, const Ready&) = default;
        auto fields() const { return std::tie(wire); }
    };
    /// Every probe went unanswered.
    struct Unresponsive {
        WireProtocol lastTried;
        friend bool operator==(const Unresponsive&, const Unresponsive&) = default;
        auto fields() const { return std::tie(lastTried); }
    };
    struct Unusable {
        ServerUnusableReason reason;
        friend bool operator==(const Unusable&, const Unusable&) = default;
        auto fields() const { return std::tie(reason); }
    };
    using Value = std::variant<Idle, Probing, Ready, Unresponsive, Unusable>;

    Value value;

    /// The protocol of a ready server; none in any other state.
    std::optional<WireProtocol> readyWire() const {
        if (auto ready = std::get_if<Ready>(&value)) return ready->wire;
        return std::nullopt;
    }

    friend bool operator==(const ServerState&, const ServerState&) = default;
};

/// What changed about the server in one step of its machine.
struct ServerChange {
    struct BecameReady {
        WireProtocol wire;
        friend bool operator==(const BecameReady&, const BecameReady&) = default;
        auto fields() const { return std::tie(wire); }
    };
    /// A ready server is being probed again in a lower PCP version.
    struct Renegotiating : PayloadFreeCase<Renegotiating> {};
    /// The server lost its state.
    struct Restarted : PayloadFreeCase<Restarted> {};
    struct Unresponsive : PayloadFreeCase<Unresponsive> {};
    struct Unusable {
        ServerUnusableReason reason;
        friend bool operator==(const Unusable&, const Unusable&) = default;
        auto fields() const { return std::tie(reason); }
    };
    /// NAT-PMP only.
    struct ExternalAddressChanged {
        std::optional<InternetAddress> address;
        friend bool operator==(const ExternalAddressChanged&, const ExternalAddressChanged&) = default;
        auto fields() const { return std::tie(address); }
    };
    using Value = std::variant<BecameReady, Renegotiating, Restarted, Unresponsive, Unusable, ExternalAddressChanged>;

    Value value;

    friend bool operator==(const ServerChange&, const ServerChange&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::ServerState> {
    std::size_t operator()(const vantely::ServerState& state) const noexcept {
        return vantely::hashChoice(state.value);
    }
};

template <>
struct std::hash<vantely::ServerChange> {
    std::size_t operator()(const vantely::ServerChange& change) const noexcept {
        return vantely::hashChoice(change.value);
    }
};
