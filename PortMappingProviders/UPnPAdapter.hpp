#pragma once

#include <memory>
#include <optional>

#include "PortMappingEngine/MappingProvider.hpp"
#include "PortMappingProviders/UPnPAttemptRecords.hpp"
#include "PortMappingProviders/UPnPGatewayTracking.hpp"
#include "PortMappingProviders/UPnPProviderEnvironment.hpp"

// The provider of IPv4 port mappings on a UPnP Internet Gateway Device, for
// one network generation. It never speaks to the router itself: it finds the
// gateway's port mapper through its gateway tracking, hands the mapper a
// marked request and a journal function that journals each candidate port
// before its AddPortMapping, and reads the mapper's verdict as an outcome.
// Only finite leases are asked for (a lease of 0 is permanent in UPnP), and
// an entry counts as installed only once the mapper read it back as ours.
// IPv6 pinholes are neither made nor claimed.

namespace vantely {

class UPnPAdapter final : public MappingProvider {
public:
    using Gateway = UPnPGatewayTracking;

    /// `verification` is the read-back interval of held mappings,
    /// `rediscoveryInterval` the least time between two searches.
    UPnPAdapter(runtime::Clock::duration verification, runtime::Clock::duration rediscoveryInterval,
                Gateway::Discover discover, UPnPProviderEnvironment environment);

    /// upnp with the cached mapper's service type; "" while none is cached.
    ProviderKind kind() const override;
    runtime::asio::awaitable<AttemptOutcome> attempt(MappingIntent intent, std::uint32_t requestedLifetime,
                                                     ProviderContext context,
                                                     std::shared_ptr<MappingJournal> journal) override;
    /// Exactly the UPnP port mappings.
    bool owns(const ProviderOwnership& ownership) const override;
    /// Deletes a leftover through the current gateway when the record names
    /// it (its control port may have changed); never answers expiresBy.
    runtime::asio::awaitable<RemovalOutcome> remove(JournalRecord record, ProviderContext context,
                                                    std::shared_ptr<MappingJournal> journal) override;
    std::optional<RouterProduct> routerProduct() const override;

    /// The router record of a journaled UPnP mapping for `mapper`'s gateway;
    /// nothing unless the record names that gateway (by UDN, service type,
    /// control address and path) and carries a valid marker.
    static std::optional<UPnPMappingRecord> routerRecord(const JournalRecord& record,
                                                         const UPnPMapperFunctions& mapper);

private:
    runtime::asio::awaitable<AttemptOutcome> attemptSteps(MappingIntent intent, std::uint32_t requestedLifetime,
                                                          ProviderContext context,
                                                          std::shared_ptr<MappingJournal> journal);
    runtime::asio::awaitable<RemovalOutcome> removeSteps(JournalRecord record, std::shared_ptr<MappingJournal> journal);
    runtime::asio::awaitable<AttemptOutcome> outcome(UPnPMappingResult result, UPnPMapperFunctions mapper,
                                                     std::shared_ptr<UPnPAttemptRecords> records,
                                                     OwnershipDomain domain, ProviderContext context,
                                                     std::shared_ptr<MappingJournal> journal);
    runtime::asio::awaitable<AttemptOutcome> installed(UPnPMapping mapping, UPnPMapperFunctions mapper, UUID operation,
                                                       OwnershipDomain domain, ProviderContext context,
                                                       std::shared_ptr<MappingJournal> journal);
    runtime::asio::awaitable<AttemptOutcome> refused(UPnPMappingFailure failure, const UPnPMapperFunctions& mapper,
                                                     std::shared_ptr<UPnPAttemptRecords> records,
                                                     OwnershipDomain domain, std::shared_ptr<MappingJournal> journal);

    const runtime::Clock::duration verification_;
    const UPnPProviderEnvironment environment_;
    const std::shared_ptr<Gateway> gateway_;
};

}  // namespace vantely
