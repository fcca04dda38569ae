#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

#include "PCPCore/PCPNonce.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/MappingID.hpp"
#include "PortMappingCore/TransportProtocol.hpp"

namespace vantely {

VANTELY_ENUM(DesiredMappingError, zeroInternalPort, zeroLifetime, requiredPortMissing);
using DesiredMappingFailure = Failure<DesiredMappingError>;

/// A port mapping the caller wants on one router.
class DesiredMapping {
public:
    /// Throws DesiredMappingFailure with the first of: internal port 0,
    /// lifetime 0, a required suggested port of 0.
    DesiredMapping(MappingID id, TransportProtocol transport, std::uint16_t internalPort,
                   std::uint16_t suggestedExternalPort, std::uint32_t requestedLifetime, PCPNonce nonce,
                   bool requiresSuggestedPort);

    /// Unique within one router session.
    MappingID id() const { return id_; }
    TransportProtocol transport() const { return transport_; }
    std::uint16_t internalPort() const { return internalPort_; }
    /// 0: no preference.
    std::uint16_t suggestedExternalPort() const { return suggestedExternalPort_; }
    /// Seconds, asked for in every create and renew request.
    std::uint32_t requestedLifetime() const { return requestedLifetime_; }
    /// Carried by PCP version 2 requests of this mapping.
    const PCPNonce& nonce() const { return nonce_; }
    /// Only a grant on the suggested port will do.
    bool requiresSuggestedPort() const { return requiresSuggestedPort_; }

    friend bool operator==(const DesiredMapping&, const DesiredMapping&) = default;
    auto fields() const {
        return std::tie(id_, transport_, internalPort_, suggestedExternalPort_, requestedLifetime_, nonce_,
                        requiresSuggestedPort_);
    }

private:
    MappingID id_;
    TransportProtocol transport_;
    std::uint16_t internalPort_;
    std::uint16_t suggestedExternalPort_;
    std::uint32_t requestedLifetime_;
    PCPNonce nonce_;
    bool requiresSuggestedPort_;
};

/// Prints the fields with the nonce redacted.
std::ostream& operator<<(std::ostream& out, const DesiredMapping& mapping);

}  // namespace vantely

template <>
struct std::hash<vantely::DesiredMapping> {
    std::size_t operator()(const vantely::DesiredMapping& mapping) const noexcept {
        return vantely::hashFields(mapping);
    }
};
