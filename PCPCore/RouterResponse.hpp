#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "PCPCore/PCPNonce.hpp"
#include "PCPCore/PCPOption.hpp"
#include "PCPCore/PCPResultCode.hpp"
#include "PCPCore/PCPVersion.hpp"
#include "Platform/Core/Bytes.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/TransportProtocol.hpp"

// One datagram from the router, decoded: a PCP answer, a NAT-PMP answer or a
// PCP version refusal. `RouterResponse::decode` is the only way in; it reads
// nothing past the datagram and fails only with RouterResponseFailure.

namespace vantely {

/// The MAP data of a PCP answer (RFC 6887 section 11.1).
struct PCPMapResponseData {
    /// `none` for version 1, which has no nonce.
    PCPNonce nonce;
    /// As received, not judged.
    std::uint8_t protocolNumber = 0;
    std::uint16_t internalPort = 0;
    std::uint16_t assignedExternalPort = 0;
    InternetAddress assignedExternalAddress;

    friend bool operator==(const PCPMapResponseData&, const PCPMapResponseData&) = default;
    auto fields() const {
        return std::tie(nonce, protocolNumber, internalPort, assignedExternalPort, assignedExternalAddress);
    }
};

struct PCPResponse {
    PCPVersion version = PCPVersion::v2;
    /// announce or map; PEER is refused by the decoder.
    PCPOpcode opcode = PCPOpcode::announce;
    PCPResultCode result;
    /// Seconds.
    std::uint32_t lifetime = 0;
    /// The server's epoch time, seconds.
    std::uint32_t epoch = 0;
    /// None for ANNOUNCE, and for a MAP error answer too short to carry it.
    std::optional<PCPMapResponseData> map;
    /// In wire order.
    std::vector<PCPOption> options;

    friend bool operator==(const PCPResponse&, const PCPResponse&) = default;
};

/// A NAT-PMP answer (RFC 6886 sections 3.2, 3.3 and 3.5).
struct NATPMPResponse {
    struct ExternalAddress {
        NATPMPResultCode result;
        std::uint32_t epoch = 0;
        /// None whenever the result is not success.
        std::optional<InternetAddress> address;
        friend bool operator==(const ExternalAddress&, const ExternalAddress&) = default;
        auto fields() const { return std::tie(result, epoch, address); }
    };
    struct Map {
        TransportProtocol transport = TransportProtocol::udp;
        NATPMPResultCode result;
        std::uint32_t epoch = 0;
        std::uint16_t internalPort = 0;
        std::uint16_t externalPort = 0;
        /// Seconds.
        std::uint32_t lifetime = 0;
        friend bool operator==(const Map&, const Map&) = default;
        auto fields() const { return std::tie(transport, result, epoch, internalPort, externalPort, lifetime); }
    };
    /// An error answer with no layout of its own; the opcode is without its response bit.
    struct Error {
        std::uint8_t opcode = 0;
        NATPMPResultCode result;
        std::uint32_t epoch = 0;
        friend bool operator==(const Error&, const Error&) = default;
        auto fields() const { return std::tie(opcode, result, epoch); }
    };
    using Value = std::variant<ExternalAddress, Map, Error>;

    Value value;

    NATPMPResultCode result() const {
        return std::visit([](const auto& answer) { return answer.result; }, value);
    }
    /// Seconds since the start of the server's epoch.
    std::uint32_t epoch() const {
        return std::visit([](const auto& answer) { return answer.epoch; }, value);
    }

    friend bool operator==(const NATPMPResponse&, const NATPMPResponse&) = default;
};

struct RouterResponse {
    /// A short or foreign-version PCP answer whose only content is UNSUPP_VERSION;
    /// the version byte is the one the server speaks.
    struct PCPVersionRefusal {
        std::uint8_t serverVersion = 0;
        friend bool operator==(const PCPVersionRefusal&, const PCPVersionRefusal&) = default;
        auto fields() const { return std::tie(serverVersion); }
    };
    using Value = std::variant<PCPResponse, NATPMPResponse, PCPVersionRefusal>;

    Value value;

    /// Decides what one datagram is; throws RouterResponseFailure and nothing
    /// else. Exactly 1100 bytes is the largest accepted.
    static RouterResponse decode(ByteView datagram);

    friend bool operator==(const RouterResponse&, const RouterResponse&) = default;
};

}  // namespace vantely
