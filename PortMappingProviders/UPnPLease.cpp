/*
 * Builds the lease from a mapping and a separately given address report, so the keeper can
 * announce a newer address than the one stored in the mapping.
 */
#include "PortMappingProviders/UPnPLease.hpp"

namespace vantely {

MappingLease upnpLease(const UPnPMapping& mapping, const std::optional<ExternalAddressReport>& report,
                       NetworkGeneration generation, const OwnershipDomain& domain,
                       std::chrono::system_clock::time_point observedAt) {
    UPnPMapping reported = mapping;
    // Replaced on a copy so that upstream() judges the given report rather than the address the
    // mapping was stored with.
    reported.externalAddress = report;
    std::optional<InternetAddress> address;
    if (report) {
        if (const auto* given = std::get_if<ExternalAddressReport::Address>(&report->value)) address = given->address;
    }
    return MappingLease{ProviderKind{ProviderKind::UPnP{mapping.record.router.serviceType.urn()}},
                        generation,
                        domain,
                        address,
                        mapping.record.externalPort,
                        mapping.grantedLease,
                        observedAt,
                        reported.upstream()};
}

}  // namespace vantely
