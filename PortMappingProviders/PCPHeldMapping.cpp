/*
 * Looks after a granted mapping until it is released. Construction starts a watcher task that
 * turns the client's events into journal refreshes and updates for the holder, and delivers the
 * deletion outcome to a shared waiter. A release journals the clean-up, asks the client to delete
 * the mapping, waits on that waiter, gives the session use back and journals the result. The
 * watcher and the release share the record and the waiter.
 */
#include "PortMappingProviders/PCPHeldMapping.hpp"

#include <chrono>
#include <utility>

#include "Platform/Runtime/PastCancellation.hpp"
#include "PortMappingCore/ExternalAddressReport.hpp"
#include "PortMappingCore/UpstreamTranslation.hpp"
#include "PortMappingEngine/MappingJournal.hpp"

namespace vantely {

namespace {

HeldMappingUpdate pcpHeldLost(bool routerMayHold) { return {HeldMappingUpdate::Lost{routerMayHold}}; }

}  // namespace

// The lease and the identifier are read from the record before it is moved into record_, and the
// watcher starts from members that must already be set. The members' declaration order decides
// this, so it must keep lease_ and id_ ahead of record_, and watcher_ behind all that it uses.
PCPHeldMapping::PCPHeldMapping(const MappingGrant& grant, JournalRecord record,
                               runtime::AsyncStream<MappingEvent> events,
                               std::shared_ptr<PCPClientPool::Session> session, PCPClientPool::Key key,
                               std::shared_ptr<PCPClientPool> pool, std::shared_ptr<MappingJournal> journal,
                               NetworkGeneration generation)
    : lease_(leaseOf(grant, generation, record.domain)),
      id_(record.mapping),
      record_(std::make_shared<SharedRecord>(std::move(record))),
      session_(std::move(session)),
      key_(std::move(key)),
      pool_(std::move(pool)),
      deletion_(std::make_shared<DeletionWaiter>()),
      watcher_(runtime::spawn(pool_->environment().executor,
                              watch(Watch{grant, std::move(events), std::move(journal), record_, updates_, generation,
                                          deletion_, pool_->environment().clock}))) {}

UUID PCPHeldMapping::operation() const {
    return record_->withLock([](const JournalRecord& record) { return record.operation; });
}

MappingLease PCPHeldMapping::leaseOf(const MappingGrant& grant, NetworkGeneration generation, OwnershipDomain domain) {
    const auto version = grant.wire.pcpVersion();
    std::optional<UpstreamTranslation> upstream;
    if (grant.externalAddress)
        upstream = upstreamTranslation(ExternalAddressReport{ExternalAddressReport::Address{*grant.externalAddress}});
    // The kind follows the protocol the grant came over: without a PCP version it is NAT-PMP.
    return MappingLease{
        version ? ProviderKind{ProviderKind::PCP{rawValue(*version)}} : ProviderKind{ProviderKind::NATPMP{}},
        generation,
        std::move(domain),
        grant.externalAddress,
        grant.externalPort,
        grant.lifetime,
        std::chrono::system_clock::now(),
        upstream};
}

RemovalOutcome PCPHeldMapping::removalOutcome(const DeletionOutcome& outcome, const runtime::Clock& clock) {
    if (const auto* expires = std::get_if<DeletionOutcome::ExpiresBy>(&outcome.value)) {
        // The bound is an instant on the runtime clock, while the journal stores dates, so only
        // the distance is carried over: an instant 30 seconds ahead becomes the journal's now plus
        // 30 seconds, and one already past gives a date in the past.
        const std::chrono::duration<double> ahead = expires->instant - clock.now();
        return RemovalOutcome::expiresBy(JournalDate::now().advanced(ahead.count()));
    }
    if (std::holds_alternative<DeletionOutcome::Unconfirmed>(outcome.value)) return RemovalOutcome::unconfirmed();
    // Whatever is neither a bound nor unconfirmed counts as removed, so a new alternative of
    // DeletionOutcome needs a branch above.
    return RemovalOutcome::removed();
}

runtime::asio::awaitable<void> PCPHeldMapping::refresh(const Watch& watch, const MappingGrant& grant) {
    const UUID operation = watch.record->withLock([](const JournalRecord& record) { return record.operation; });
    try {
        auto refreshing = watch.journal->refresh(operation, JournalRecord::Granted{grant.externalPort, grant.lifetime},
                                                 JournalDate::now());
        co_await std::move(refreshing);
    } catch (...) {
        // The next grant refreshes again; the coordinator hears of the grant all the same.
    }
}

runtime::asio::awaitable<void> PCPHeldMapping::watch(Watch watch) {
    const OwnershipDomain domain = watch.record->withLock([](const JournalRecord& record) { return record.domain; });
    bool suspended = false;
    for (;;) {
        auto next = watch.events.next();
        std::optional<MappingEvent> event = co_await std::move(next);
        // The stream ended without a deletion. The waiter still gets an outcome, or a release
        // waiting on it would hang.
        if (!event) {
            watch.deletion->deliver(RemovalOutcome::unconfirmed());
            watch.updates.yield(pcpHeldLost(true));
            break;
        }
        const MappingGrant* grant = nullptr;
        if (const auto* granted = std::get_if<MappingEvent::Granted>(&event->value)) grant = &granted->grant;
        if (const auto* changed = std::get_if<MappingEvent::Changed>(&event->value)) grant = &changed->grant;
        if (grant) {
            // Awaited before any update goes out, so the journal has been offered the new port and
            // lifetime by the time the holder hears of them.
            co_await refresh(watch, *grant);
            const bool moved = grant->externalAddress != watch.grant.externalAddress ||
                               grant->externalPort != watch.grant.externalPort;
            // A plain renewal, with the same address and port, yields nothing. A port going from
            // 50000 to 50001 yields a new lease, and so does an unchanged grant after an expiry,
            // because the holder was last told the mapping is suspended.
            if (suspended || moved)
                watch.updates.yield({HeldMappingUpdate::Changed{leaseOf(*grant, watch.generation, domain)}});
            watch.grant = *grant;
            suspended = false;
        } else if (const auto* failed = std::get_if<MappingEvent::Failed>(&event->value)) {
            // Reading goes on after a loss, so that a later release can still receive its deletion
            // event.
            watch.updates.yield(pcpHeldLost(failed->routerMayHoldMapping));
        } else if (std::holds_alternative<MappingEvent::Unconfirmed>(event->value)) {
            watch.updates.yield(pcpHeldLost(true));
        } else if (std::holds_alternative<MappingEvent::Expired>(event->value)) {
            watch.updates.yield({HeldMappingUpdate::Suspended{}});
            suspended = true;
        } else if (const auto* deleted = std::get_if<MappingEvent::Deleted>(&event->value)) {
            watch.deletion->deliver(removalOutcome(deleted->outcome, watch.clock));
            break;
        }
        // retrying: the client asks again by itself.
    }
    watch.updates.finish();
}

runtime::asio::awaitable<RemovalOutcome> PCPHeldMapping::release(std::shared_ptr<MappingJournal> journal) {
    return runtime::pastCancellation(releaseAsTask(std::move(journal)));
}

runtime::asio::awaitable<RemovalOutcome> PCPHeldMapping::releaseAsTask(std::shared_ptr<MappingJournal> journal) {
    // The caller's token is taken here, before the steps move to a task that its cancellation does
    // not reach; it is how they learn that the caller has given up.
    const runtime::CancellationToken cancellation = co_await runtime::currentCancellation();
    auto steps = releaseSteps(std::move(journal), cancellation);
    auto outcome = runtime::runPastCancellation(pool_->environment().executor, std::move(steps));
    RemovalOutcome result = co_await std::move(outcome);
    co_return result;
}

// The session use goes back on every path: a use kept would keep the client
// renewing, and its channel open, for as long as the pool lives.
runtime::asio::awaitable<RemovalOutcome> PCPHeldMapping::releaseSteps(std::shared_ptr<MappingJournal> journal,
                                                                      runtime::CancellationToken cancellation) {
    UUID operation = this->operation();
    // The clean-up is journaled before the router is asked anything.
    try {
        auto cleanup = journal->beginCleanup(operation, std::nullopt);
        std::optional<JournalRecord> saved = co_await std::move(cleanup);
        // The journal may answer with a record under another operation; the writes at the end must
        // then name that one. If this call fails, they use the original.
        if (saved) operation = saved->operation;
    } catch (...) {
    }
    // This stands when the client refuses the request, in which case the waiter is not consulted
    // at all.
    RemovalOutcome outcome = RemovalOutcome::unconfirmed();
    bool asked = false;
    try {
        auto releasing = session_->client()->release(id_);
        co_await std::move(releasing);
        asked = true;
    } catch (...) {
        // The client has ended: nobody will report the deletion.
    }
    if (asked) {
        // A cancelled caller waits no longer: the client goes on asking the
        // router, and the record stays in clean-up for reconciliation.
        auto registration =
            cancellation.onCancel([deletion = deletion_] { deletion->deliver(RemovalOutcome::unconfirmed()); });
        // Either the watcher or the cancellation above ends this wait, and the first to deliver
        // wins: a cancellation after the real outcome changes nothing, and a deletion reported
        // after the cancellation is ignored.
        auto waiting = deletion_->wait();
        outcome = co_await std::move(waiting);
    }
    auto giveBack = pool_->release(key_);
    co_await std::move(giveBack);
    try {
        if (outcome.isRemoved()) {
            auto finishing = journal->finish(operation);
            co_await std::move(finishing);
        } else {
            const auto* expires = std::get_if<RemovalOutcome::ExpiresBy>(&outcome.value);
            // A known expiry is written as the bound of the clean-up; an unconfirmed outcome has
            // none, and the record stays without being finished.
            auto cleanup = journal->beginCleanup(operation, expires ? std::optional(expires->bound) : std::nullopt);
            co_await std::move(cleanup);
        }
    } catch (...) {
        // Reconciliation finds the record as it was last written.
    }
    co_return outcome;
}

}  // namespace vantely
