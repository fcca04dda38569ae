/*
 * Builds the list of external ports to try for one mapping, either from the caller's ports or by
 * drawing the alternates at random. Drawn lists pass through the same checks as given ones, so a
 * request made by either way holds one to four distinct, nonzero ports.
 */
#include "UPnPProvider/UPnPMappingRequest.hpp"

#include <algorithm>

namespace vantely {
namespace {

constexpr std::uint16_t dynamicPortsStart = 49152;
constexpr std::uint32_t dynamicPortCount = 65536 - dynamicPortsStart;

}  // namespace

std::optional<UPnPMappingRequest> UPnPMappingRequest::make(TransportProtocol transport, std::uint16_t internalPort,
                                                           std::vector<std::uint16_t> externalPorts,
                                                           UPnPMappingMarker marker) {
    // Cutting comes before checking, so a 0 or a repeat in fifth place does not reject the
    // request.
    if (externalPorts.size() > 1 + maximumAlternates) externalPorts.resize(1 + maximumAlternates);
    if (internalPort == 0 || externalPorts.empty()) return std::nullopt;
    // The search ends at the port itself, so finding anything earlier means a repeat: in 80, 81,
    // 80 the third stops at the first.
    for (auto port = externalPorts.begin(); port != externalPorts.end(); ++port)
        if (*port == 0 || std::find(externalPorts.begin(), port, *port) != port) return std::nullopt;
    return UPnPMappingRequest(transport, internalPort, std::move(externalPorts), std::move(marker));
}

std::optional<UPnPMappingRequest> UPnPMappingRequest::drawn(TransportProtocol transport, std::uint16_t internalPort,
                                                            std::optional<std::uint16_t> preferredExternalPort,
                                                            UPnPMappingMarker marker, const RandomNumbers& numbers) {
    // An absent preference does not equal 0 and passes.
    if (internalPort == 0 || preferredExternalPort == 0) return std::nullopt;
    std::vector<std::uint16_t> ports{preferredExternalPort.value_or(internalPort)};
    while (ports.size() < 1 + maximumAlternates) {
        // 2^64 is a multiple of the range's size, so every port is equally likely.
        auto port = static_cast<std::uint16_t>(dynamicPortsStart + numbers() % dynamicPortCount);
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    return make(transport, internalPort, std::move(ports), std::move(marker));
}

}  // namespace vantely
