#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "PortMappingEngine/MappingProvider.hpp"
#include "PortMappingProviders/SystemNATEnvironment.hpp"
#include "PortMappingProviders/SystemNATTimings.hpp"
#include "SystemNATProvider/NATPortMappingService.hpp"
#include "SystemNATProvider/SystemNATEvent.hpp"

namespace vantely {

/// The provider that installs an IPv4 mapping through the system's NAT
/// mapping service. It journals the attempt before asking the service, and
/// every outcome leaves the record telling what may still be held: removed
/// when the service refused or the host needs no mapping, installed with a
/// SystemHeldMapping, or cleanupPending with a bound a day on when the
/// service's answer was none, a failure or no mapping at all.
///
/// It never deletes a system mapping it does not hold: remove() only bounds
/// the record, and the mapping is left to expire.
///
/// Linux has no such service: with DNSServiceNATService every attempt is
/// refused at once ("mDNSResponder: unsupported") and its record removed.
class SystemNATAdapter final : public MappingProvider {
public:
    SystemNATAdapter(std::shared_ptr<NATPortMappingService> service, SystemNATEnvironment environment);

    /// Through which mappings are started.
    std::shared_ptr<NATPortMappingService> service;
    /// How long an attempt waits for the first answer.
    runtime::Clock::duration answerTimeout = systemNATTimings::answerTimeout;
    /// The heartbeat's period; none: derived from each grant's lifetime.
    std::optional<std::chrono::seconds> heartbeatInterval;

    ProviderKind kind() const override { return ProviderKind{ProviderKind::SystemDNSSD{}}; }
    runtime::asio::awaitable<AttemptOutcome> attempt(MappingIntent intent, std::uint32_t requestedLifetime,
                                                     ProviderContext context,
                                                     std::shared_ptr<MappingJournal> journal) override;
    /// True for the system service's ownership only.
    bool owns(const ProviderOwnership& ownership) const override;
    /// Marks the record cleanupPending with its computed bound, or a day
    /// after its updatedAt without one, and reports that bound.
    runtime::asio::awaitable<RemovalOutcome> remove(JournalRecord record, ProviderContext context,
                                                    std::shared_ptr<MappingJournal> journal) override;

private:
    runtime::asio::awaitable<AttemptOutcome> attemptShielded(MappingIntent intent, std::uint32_t requestedLifetime,
                                                             ProviderContext context,
                                                             std::shared_ptr<MappingJournal> journal);
    runtime::asio::awaitable<RemovalOutcome> removeShielded(JournalRecord record,
                                                            std::shared_ptr<MappingJournal> journal);
    /// The first event, or none when the events end, the answer timeout
    /// passes or the caller is cancelled first.
    runtime::asio::awaitable<std::optional<SystemNATEvent>> firstAnswer(runtime::AsyncStream<SystemNATEvent> events);

    SystemNATEnvironment environment_;
};

}  // namespace vantely
