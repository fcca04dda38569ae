#pragma once

#include "PortMapping/GapReport.hpp"
#include "PortMapping/MappingIntent.hpp"
#include "PortMapping/MappingLease.hpp"
#include "PortMapping/MappingUnavailability.hpp"
#include "PortMapping/ProviderKind.hpp"
#include "PortMappingCore/Ineligibility.hpp"
#include "PortMappingCore/UpstreamTranslation.hpp"
#include "VantelyLinkMappingProtocol/GapSummary.hpp"
#include "VantelyLinkMappingProtocol/IneligibleReason.hpp"
#include "VantelyLinkMappingProtocol/Listener.hpp"
#include "VantelyLinkMappingProtocol/MappingEndpoint.hpp"
#include "VantelyLinkMappingProtocol/MappingProviderKind.hpp"
#include "VantelyLinkMappingProtocol/UnavailableReason.hpp"
#include "VantelyLinkMappingProtocol/UpstreamKind.hpp"

// The engine's values as the service's clients are told them: only what a
// client can act on crosses, so payloads such as a PCP version, a failure's
// text or the interface without a router stay behind.

namespace vantely {

/// The intent's transport, internal port and family; its preferred external port plays no part.
Listener listenerOf(const MappingIntent& intent);
/// pcp of any version, natPMP, upnp of any service type, upnpPinhole; the system's service is system.
MappingProviderKind providerKindOf(const ProviderKind& kind);
/// The case, without its payload.
UnavailableReason unavailableReasonOf(const MappingUnavailability& unavailability);
/// The case under the wire's name, without its payload.
IneligibleReason ineligibleReasonOf(const Ineligibility& ineligibility);
/// The case of the same name.
UpstreamKind upstreamKindOf(UpstreamTranslation translation);
/// The provider, the external address in text form, port, lifetime and upstream of the lease.
MappingEndpoint endpointOf(const MappingLease& lease);
/// The report's listener, failures in order, upstream and router product text; its generation is not told.
GapSummary gapSummaryOf(const GapReport& report);

}  // namespace vantely
