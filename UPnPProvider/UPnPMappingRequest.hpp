#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "PortMappingCore/TransportProtocol.hpp"
#include "UPnPProvider/UPnPMappingMarker.hpp"

// What the caller wants mapped: a transport, the local port, and the external
// ports the mapper tries in order (1 to 4, none 0, none twice).

namespace vantely {

class UPnPMappingRequest {
public:
    /// A request holds its first candidate and at most this many alternates.
    static constexpr std::size_t maximumAlternates = 3;

    /// The first four candidates as given; nothing when the internal port is
    /// 0 or a kept candidate is 0 or repeated, or none is given.
    static std::optional<UPnPMappingRequest> make(TransportProtocol transport, std::uint16_t internalPort,
                                                  std::vector<std::uint16_t> externalPorts, UPnPMappingMarker marker);
    /// The preferred port (else the internal one), then three distinct ports
    /// drawn from the dynamic range 49152-65535 (RFC 6335 section 6).
    static std::optional<UPnPMappingRequest> drawn(TransportProtocol transport, std::uint16_t internalPort,
                                                   std::optional<std::uint16_t> preferredExternalPort,
                                                   UPnPMappingMarker marker, const RandomNumbers& numbers);

    TransportProtocol transport;
    std::uint16_t internalPort = 0;
    UPnPMappingMarker marker;

    const std::vector<std::uint16_t>& externalPorts() const { return externalPorts_; }
    friend bool operator==(const UPnPMappingRequest&, const UPnPMappingRequest&) = default;

private:
    UPnPMappingRequest(TransportProtocol transport, std::uint16_t internalPort, std::vector<std::uint16_t> ports,
                       UPnPMappingMarker marker)
        : transport(transport), internalPort(internalPort), marker(std::move(marker)), externalPorts_(std::move(ports)) {}

    std::vector<std::uint16_t> externalPorts_;
};

}  // namespace vantely
