#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

#include "PCPCore/PCPNonce.hpp"
#include "PCPCore/PCPOption.hpp"
#include "PCPCore/PCPVersion.hpp"
#include "Platform/Core/Bytes.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/TransportProtocol.hpp"

// The requests the client sends: PCP ANNOUNCE and MAP (RFC 6887 sections 7.1,
// 14.1 and 11.1) and NAT-PMP external-address and map requests (RFC 6886
// sections 3.2 and 3.3). Each writes every byte of its message, reserved ones
// included, into a region of at least `encodedLength()` bytes.

namespace vantely {

/// The PCP probe: a common request header with opcode ANNOUNCE and lifetime 0.
struct PCPAnnounceRequest {
    PCPVersion version = PCPVersion::v2;
    InternetAddress clientAddress;

    static constexpr std::size_t encodedLength() { return 24; }
    void encode(std::span<std::uint8_t> region) const;
    Bytes encoded() const;

    friend bool operator==(const PCPAnnounceRequest&, const PCPAnnounceRequest&) = default;
    auto fields() const { return std::tie(version, clientAddress); }
};

/// Create (lifetime above 0), renew or delete (lifetime 0) of one mapping.
/// Version 1 carries no nonce field whatever `nonce` holds.
struct PCPMapRequest {
    PCPVersion version = PCPVersion::v2;
    /// Seconds.
    std::uint32_t lifetime = 0;
    InternetAddress clientAddress;
    PCPNonce nonce;
    TransportProtocol transport = TransportProtocol::udp;
    std::uint16_t internalPort = 0;
    std::uint16_t suggestedExternalPort = 0;
    InternetAddress suggestedExternalAddress;
    std::vector<PCPOption> options;

    /// The request with its options checked: no repeated THIRD_PARTY or
    /// PREFER_FAILURE, nothing unrecognized, a nonce only on version 2, FILTER
    /// prefixes that fit their address, at most 1100 bytes. Throws
    /// PCPEncodeFailure with the first check that fails.
    static PCPMapRequest validated(PCPVersion version, std::uint32_t lifetime, InternetAddress clientAddress,
                                   PCPNonce nonce, TransportProtocol transport, std::uint16_t internalPort,
                                   std::uint16_t suggestedExternalPort, InternetAddress suggestedExternalAddress,
                                   std::vector<PCPOption> options);

    /// 60 for version 2, 48 for version 1, plus each option's header and data.
    std::size_t encodedLength() const;
    void encode(std::span<std::uint8_t> region) const;
    Bytes encoded() const;

    friend bool operator==(const PCPMapRequest&, const PCPMapRequest&) = default;
    auto fields() const {
        return std::tie(version, lifetime, clientAddress, nonce, transport, internalPort, suggestedExternalPort,
                        suggestedExternalAddress);
    }
};

/// Prints the fields with the nonce redacted.
std::ostream& operator<<(std::ostream& out, const PCPMapRequest& request);

/// A NAT-PMP request, always of version 0.
struct NATPMPRequest {
    /// Opcode 0: the server's external address (the NAT-PMP probe and query).
    struct ExternalAddress : PayloadFreeCase<ExternalAddress> {};
    /// Opcode 1 for UDP, 2 for TCP; lifetime 0 deletes.
    struct Map {
        TransportProtocol transport = TransportProtocol::udp;
        std::uint16_t internalPort = 0;
        std::uint16_t suggestedExternalPort = 0;
        /// Seconds.
        std::uint32_t lifetime = 0;
        friend bool operator==(const Map&, const Map&) = default;
        auto fields() const { return std::tie(transport, internalPort, suggestedExternalPort, lifetime); }
    };
    using Value = std::variant<ExternalAddress, Map>;

    static constexpr std::uint8_t version = 0;

    Value value;

    /// 2 or 12.
    std::size_t encodedLength() const;
    void encode(std::span<std::uint8_t> region) const;
    Bytes encoded() const;

    friend bool operator==(const NATPMPRequest&, const NATPMPRequest&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::PCPAnnounceRequest> {
    std::size_t operator()(const vantely::PCPAnnounceRequest& request) const noexcept {
        return vantely::hashFields(request);
    }
};

template <>
struct std::hash<vantely::PCPMapRequest> {
    std::size_t operator()(const vantely::PCPMapRequest& request) const noexcept {
        return vantely::hashCombine(vantely::hashFields(request), vantely::hashRange(request.options));
    }
};

template <>
struct std::hash<vantely::NATPMPRequest> {
    std::size_t operator()(const vantely::NATPMPRequest& request) const noexcept {
        return vantely::hashChoice(request.value);
    }
};
