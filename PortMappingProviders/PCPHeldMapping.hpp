#pragma once

#include <memory>

#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/MappingGrant.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMappingEngine/HeldMapping.hpp"
#include "PortMappingEngine/JournalRecord.hpp"
#include "PortMappingProviders/PCPClientPool.hpp"
#include "PortMappingProviders/PCPDeletionWaiter.hpp"

namespace vantely {

/// A granted PCP or NAT-PMP mapping that the router client renews by itself.
/// Its watcher keeps the journal record's grant current and reports an
/// endpoint that changed, a mapping lost or lapsed; its release journals the
/// clean-up before the router is asked to delete. The watcher lives until the
/// mapping's events report the deletion or end, whether or not the held
/// mapping is still referenced; dropping it releases nothing, and the session
/// it held ends once nothing else holds it.
class PCPHeldMapping final : public HeldMapping {
public:
    /// The journal record, shared with the watcher.
    using SharedRecord = runtime::LockedState<JournalRecord>;
    using DeletionWaiter = vantely::DeletionWaiter;

    /// `record` is the record just written installed; `events` the mapping's
    /// stream from the session's event router. Starts the watcher on the
    /// pool's executor. The session use counted for the attempt now belongs
    /// to this mapping, given back by release().
    PCPHeldMapping(const MappingGrant& grant, JournalRecord record, runtime::AsyncStream<MappingEvent> events,
                   std::shared_ptr<PCPClientPool::Session> session, PCPClientPool::Key key,
                   std::shared_ptr<PCPClientPool> pool, std::shared_ptr<MappingJournal> journal,
                   NetworkGeneration generation);

    /// The lease at creation; later ones travel in updates().
    MappingLease lease() const override { return lease_; }
    UUID operation() const override;
    runtime::AsyncStream<HeldMappingUpdate> updates() const override { return updates_; }
    /// Runs to its end when the caller is cancelled meanwhile, giving the
    /// session use back; the cancellation only stops the wait for the
    /// router's answer, leaving the deletion unconfirmed.
    runtime::asio::awaitable<RemovalOutcome> release(std::shared_ptr<MappingJournal> journal) override;

    /// What the journal makes of a deletion: an expiry on the continuous clock
    /// becomes the wall date as far ahead as the instant is from `clock`'s now.
    static RemovalOutcome removalOutcome(const DeletionOutcome& outcome, const runtime::Clock& clock);

private:
    /// The lease of a grant, observed now; an external address gives the
    /// translation its kind of address reveals.
    static MappingLease leaseOf(const MappingGrant& grant, NetworkGeneration generation, OwnershipDomain domain);

    struct Watch {
        MappingGrant grant;
        runtime::AsyncStream<MappingEvent> events;
        std::shared_ptr<MappingJournal> journal;
        std::shared_ptr<SharedRecord> record;
        runtime::AsyncStream<HeldMappingUpdate> updates;
        NetworkGeneration generation;
        std::shared_ptr<DeletionWaiter> deletion;
        runtime::Clock clock;
    };
    static runtime::asio::awaitable<void> watch(Watch watch);
    /// Brings the record's grant up to date; a failure is left for the next grant.
    static runtime::asio::awaitable<void> refresh(const Watch& watch, const MappingGrant& grant);

    /// Runs the steps as a task of their own, which the caller's cancellation
    /// does not reach: they learn of it through the caller's token.
    runtime::asio::awaitable<RemovalOutcome> releaseAsTask(std::shared_ptr<MappingJournal> journal);
    runtime::asio::awaitable<RemovalOutcome> releaseSteps(std::shared_ptr<MappingJournal> journal,
                                                          runtime::CancellationToken cancellation);

    const MappingLease lease_;
    const runtime::AsyncStream<HeldMappingUpdate> updates_;
    const MappingID id_;
    const std::shared_ptr<SharedRecord> record_;
    const std::shared_ptr<PCPClientPool::Session> session_;
    const PCPClientPool::Key key_;
    const std::shared_ptr<PCPClientPool> pool_;
    const std::shared_ptr<DeletionWaiter> deletion_;
    const runtime::Task<void> watcher_;
};

}  // namespace vantely
