#pragma once

#include <memory>

#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/PCPNonce.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "PortMappingEngine/MappingProvider.hpp"
#include "PortMappingProviders/PCPAdapterDecision.hpp"
#include "PortMappingProviders/PCPClientPool.hpp"

namespace vantely {

/// The provider that asks the default router for a mapping over PCP, or
/// NAT-PMP where the router speaks only that, through a router client of the
/// shared pool. Every mapping is journaled before the client may send
/// anything; the client's events for it become one outcome, and a grant is
/// handed to a PCPHeldMapping. It also removes PCP and NAT-PMP mappings an
/// earlier run left in the journal. No state of its own: any number of
/// attempts and removals may run at once.
///
/// Failures leave it only as fixed texts: "no interface to pin", "invalid
/// mapping", "journal unavailable", "cancelled", "client: <error>", "no
/// answer", "client ended", and the routers' refusals.
class PCPAdapter final : public MappingProvider {
public:
    using Decision = PCPAdapterDecision;

    explicit PCPAdapter(std::shared_ptr<PCPClientPool> pool);

    /// PCP version 2, whatever the router turns out to speak.
    ProviderKind kind() const override;
    runtime::asio::awaitable<AttemptOutcome> attempt(MappingIntent intent, std::uint32_t requestedLifetime,
                                                     ProviderContext context,
                                                     std::shared_ptr<MappingJournal> journal) override;
    /// PCP of any version and nonce, and NAT-PMP.
    bool owns(const ProviderOwnership& ownership) const override;
    runtime::asio::awaitable<RemovalOutcome> remove(JournalRecord record, ProviderContext context,
                                                    std::shared_ptr<MappingJournal> journal) override;

    /// Reads a new mapping's events up to the first that decides; retrying
    /// and expired read on.
    static runtime::asio::awaitable<Decision> decision(runtime::AsyncStream<MappingEvent> events);
    /// Why a router's refusal leaves the intent unmapped.
    static MappingUnavailability unavailability(const MappingFailure& failure);
    /// Reads a mapping's events up to its deletion; unconfirmed when they end
    /// first. No time limit: the client reports the deletion or stops.
    static runtime::asio::awaitable<RemovalOutcome> awaitDeletion(runtime::AsyncStream<MappingEvent> events,
                                                                  runtime::Clock clock);

private:
    struct Attempt;

    /// Runs the steps as a task of their own, which the caller's cancellation
    /// does not reach: they learn of it through the caller's token.
    runtime::asio::awaitable<AttemptOutcome> attemptAsTask(MappingIntent intent, std::uint32_t requestedLifetime,
                                                           ProviderContext context,
                                                           std::shared_ptr<MappingJournal> journal) const;
    runtime::asio::awaitable<AttemptOutcome> attemptSteps(MappingIntent intent, std::uint32_t requestedLifetime,
                                                          ProviderContext context,
                                                          std::shared_ptr<MappingJournal> journal,
                                                          runtime::CancellationToken cancellation) const;
    runtime::asio::awaitable<AttemptOutcome> conclude(Attempt attempt, Decision decision) const;
    runtime::asio::awaitable<RemovalOutcome> removeSteps(JournalRecord record, ProviderContext context,
                                                         std::shared_ptr<MappingJournal> journal) const;
    /// Deletes the mapping at the router and waits for the outcome; a client
    /// that refuses leaves it unconfirmed.
    runtime::asio::awaitable<RemovalOutcome> releaseAtRouter(std::shared_ptr<PCPRouterClient> client, MappingID id,
                                                             runtime::AsyncStream<MappingEvent> events) const;
    /// Gives the session use back without waiting for the pool.
    void releaseInBackground(PCPClientPool::Key key) const;

    const std::shared_ptr<PCPClientPool> pool_;
};

}  // namespace vantely
