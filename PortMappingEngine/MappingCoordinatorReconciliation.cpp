// Journal records that no slot owns: removed through the provider that made
// them on the current network, or given up once the router can no longer
// hold them; the busy count of router operations per domain; and the waking
// of slots parked on a domain once it is settled.

#include <algorithm>
#include <chrono>
#include <utility>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/JournalExpiryBound.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"
#include "PortMappingEngine/MappingCoordinatorTimings.hpp"

namespace vantely {

namespace asio = runtime::asio;
using asio::awaitable;

namespace {

/// The provider that made a record's side effect on the plan's network, with
/// that network's context.
struct LeftoverOwner {
    std::shared_ptr<MappingProvider> provider;
    ProviderContext context;
};

// Fingerprint, router address, interface name and client address must all match, so a record from
// another network is never sent to this router. Without a match the result is empty, and
// reconcileEntry() can then only wait for the record to expire.
std::optional<LeftoverOwner> leftoverOwnerOf(const std::optional<GenerationPlan>& plan, const JournalRecord& record) {
    if (!plan) return std::nullopt;
    const auto context = std::ranges::find_if(plan->contexts, [&](const auto& entry) {
        const ProviderContext& candidate = entry.second;
        return candidate.fingerprint == record.fingerprint && candidate.router.address == record.domain.router &&
               candidate.router.interface.name == record.domain.interfaceName &&
               candidate.clientAddress == record.domain.internalAddress;
    });
    if (context == plan->contexts.end()) return std::nullopt;
    const auto providers = plan->providers.find(context->second.clientAddress.family());
    if (providers == plan->providers.end()) return std::nullopt;
    for (const auto& provider : providers->second)
        if (provider->owns(record.ownership)) return LeftoverOwner{provider, context->second};
    return std::nullopt;
}

// A record without a computable bound never counts as expired; a bound equal to now does.
bool hasExpiredBy(const JournalRecord& record, JournalDate now) {
    const auto bound = computedExpiryBound(record);
    return bound && *bound <= now;
}

}  // namespace

void MappingCoordinator::raiseBusy(const OwnershipDomain& domain) { ++busy_[domain]; }

// The count stops at zero and the entry stays in the map; isSettled() treats a zero like a missing
// entry. With two operations running, the first to end leaves 1, and the domain is still busy.
void MappingCoordinator::lowerBusy(const OwnershipDomain& domain) {
    auto& count = busy_[domain];
    count = std::max<std::int64_t>(count - 1, 0);
}

// The count is lowered first, or settle() would find the domain busy with the very removal that
// has ended. A failed removal makes its record unowned and resets the backoff, so the next try
// comes after one plain interval at most.
awaitable<void> MappingCoordinator::removalEnded(OwnershipDomain domain, UUID operation, RemovalOutcome outcome) {
    lowerBusy(domain);
    if (!outcome.isRemoved()) {
        unowned_.insert_or_assign(operation, domain);
        auto disowning = disownUnresolved(domain);
        co_await std::move(disowning);
        reconcileBackoff_ = 1;
        scheduleReconcile();
    }
    auto settling = settle(domain);
    co_await std::move(settling);
}

// A domain is settled when no operation runs in it and no journal record there is unresolved or
// unowned. Resolved records that a slot owns do not block it, nor does an unowned entry whose
// record has left the journal.
awaitable<bool> MappingCoordinator::isSettled(OwnershipDomain domain) {
    if (const auto busy = busy_.find(domain); busy != busy_.end() && busy->second > 0) co_return false;
    auto reading = journal_->records(domain);
    const auto records = co_await std::move(reading);
    co_return std::ranges::none_of(records, [&](const JournalRecord& record) {
        return record.isUnresolved() || unowned_.contains(record.operation);
    });
}

awaitable<void> MappingCoordinator::settle(OwnershipDomain domain) {
    const bool settled = co_await isSettled(domain);
    if (!settled) co_return;
    report(MappingObservation::Resolved{domain});
    // The keys are gathered first so that start() runs outside the loop over slots_.
    std::vector<MappingKey> waiting;
    for (const auto& [key, slot] : slots_)
        if (slot.waitingOn == domain && !slot.held) waiting.push_back(key);
    for (const auto& key : waiting) start(key);
}

// Records are disowned before reconcile() is called, so that the pass finds them. If a pass is
// already running, its list is fixed, and the repeat that reconcile() requests picks them up.
awaitable<void> MappingCoordinator::markUncertain(OwnershipDomain domain) {
    auto disowning = disownUnresolved(domain);
    co_await std::move(disowning);
    reconcileBackoff_ = 1;
    report(MappingObservation::SideEffectUncertain{domain});
    auto reconciling = reconcile(environment_.wallClock());
    co_await std::move(reconciling);
}

// Adding an operation that is already unowned changes nothing, so overlapping calls for one domain
// do no harm.
awaitable<void> MappingCoordinator::disownUnresolved(OwnershipDomain domain) {
    auto reading = journal_->unresolved(domain);
    const auto records = co_await std::move(reading);
    for (const auto& record : records) unowned_.insert_or_assign(record.operation, domain);
}

// At most one reconciliation task runs at a time, and each caller returns only after it has ended,
// including any repeat pass it was asked for.
awaitable<void> MappingCoordinator::reconcile(JournalDate now) {
    if (stopped_) co_return;
    if (reconciliation_) {
        // Any number of calls during a pass make exactly one more, with the first call's time.
        reconcileAgain_ = true;
    } else {
        reconciliation_ = spawnOnStrand([self = shared_from_this(), now] { return self->runReconciliation(now); });
    }
    // Joined through a copy, because runReconciliation() empties the member while callers are
    // still waiting.
    const auto running = reconciliation_;
    auto ending = running.join();
    co_await std::move(ending);
}

awaitable<void> MappingCoordinator::runReconciliation(JournalDate now) {
    do {
        // Cleared before the pass, so a request made during it survives to the loop's check.
        // Nothing suspends between that check and the emptying of reconciliation_, so on the
        // strand no request falls in between.
        reconcileAgain_ = false;
        auto passing = reconcilePass(now);
        co_await std::move(passing);
    } while (reconcileAgain_);
    reconciliation_ = {};
    // This cancels the timer task that may have asked for the passes; by now they are done and it
    // is only waiting in its join.
    scheduleReconcile();
}

awaitable<void> MappingCoordinator::reconcilePass(JournalDate now) {
    const auto startingCount = unowned_.size();
    // Entries added while the pass runs wait for a later one.
    std::vector<std::pair<UUID, OwnershipDomain>> entries(unowned_.begin(), unowned_.end());
    std::ranges::sort(entries, {}, &std::pair<UUID, OwnershipDomain>::first);
    for (const auto& [operation, domain] : entries) {
        auto reconciling = reconcileEntry(operation, domain, now);
        co_await std::move(reconciling);
    }
    // Passes that do not shrink the set raise the multiplier 1, 2, 4, 8, 16, 32, then 60, where 64
    // is capped. Only the net size counts: one entry removed and one added meanwhile still doubles
    // it.
    reconcileBackoff_ =
        unowned_.size() < startingCount ? 1 : std::min(reconcileBackoff_ * 2, mappingTimings::reconcileBackoffLimit);
}

// The entry is dropped only once the journal no longer holds its record, whatever the provider
// answered. Until then it stays unowned and keeps its domain unsettled.
awaitable<void> MappingCoordinator::reconcileEntry(UUID operation, OwnershipDomain domain, JournalDate now) {
    auto reading = journal_->record(operation);
    const std::optional<JournalRecord> record = co_await std::move(reading);
    if (!record) {
        unowned_.erase(operation);
        auto settling = settle(domain);
        co_await std::move(settling);
        co_return;
    }
    bool finishing = false;
    if (const auto owner = leftoverOwnerOf(plan_, *record)) {
        // Keeps slots from starting in the domain while the removal is awaited; it is lowered
        // again before settle(), which would otherwise find the domain busy.
        raiseBusy(record->domain);
        auto removing = owner->provider->remove(*record, owner->context, journal_);
        const RemovalOutcome outcome = co_await std::move(removing);
        lowerBusy(record->domain);
        // The provider may have stored a later bound meanwhile.
        auto rereading = journal_->record(operation);
        const auto updated = co_await std::move(rereading);
        // A failed removal still ends the record if its bound has passed, measured against the
        // pass's time and not the current one.
        finishing = outcome.isRemoved() || (updated && hasExpiredBy(*updated, now));
    } else {
        finishing = hasExpiredBy(*record, now);
    }
    if (finishing) {
        auto finishingRecord = finishDroppingErrors(operation);
        co_await std::move(finishingRecord);
    }
    auto checking = journal_->record(operation);
    const auto remaining = co_await std::move(checking);
    if (remaining) co_return;
    unowned_.erase(operation);
    auto settling = settle(record->domain);
    co_await std::move(settling);
}

awaitable<void> MappingCoordinator::finishDroppingErrors(UUID operation) {
    try {
        auto finishing = journal_->finish(operation);
        co_await std::move(finishing);
    } catch (const JournalFailure&) {
        // Already finished by the provider, or not saved: the entry stays
        // unowned while the journal holds the record, and a later pass tries again.
    }
}

// Replaces any earlier timer, so at most one is pending. With an interval of 60 s and a multiplier
// of 4 it waits up to 240 s. The operations are copied now; entries added later do not affect this
// timer's wake time.
void MappingCoordinator::scheduleReconcile() {
    dismiss(std::exchange(reconcileTimer_, {}));
    if (stopped_ || unowned_.empty()) return;
    const auto interval = configuration_.reconcileInterval * reconcileBackoff_;
    std::unordered_set<UUID> operations;
    for (const auto& [operation, domain] : unowned_) operations.insert(operation);
    reconcileTimer_ = spawnOnStrand([self = shared_from_this(), operations = std::move(operations), interval] {
        return self->reconcileWhenDue(operations, interval);
    });
}

// With an interval of 120 s, a bound 30 s away wakes it after 31 s, one already past after 1 s,
// and one 300 s away leaves the full 120 s.
awaitable<void> MappingCoordinator::reconcileWhenDue(std::unordered_set<UUID> operations,
                                                     MappingConfiguration::Duration interval) {
    auto reading = journal_->allRecords();
    const auto records = co_await std::move(reading);
    // Only stored bounds wake the timer early; without one it waits the whole interval.
    std::optional<JournalDate> earliest;
    for (const auto& record : records) {
        if (!operations.contains(record.operation) || !record.expiryBound) continue;
        if (!earliest || *record.expiryBound < *earliest) earliest = record.expiryBound;
    }
    using Seconds = std::chrono::duration<double>;
    auto wait = interval;
    if (earliest) {
        const Seconds untilDue =
            Seconds(std::max(0.0, environment_.wallClock().secondsUntil(*earliest))) + mappingTimings::expiryBoundSlack;
        // Compared as floating seconds before the cast, so a bound in the far future is never
        // converted to the narrower duration.
        if (untilDue < Seconds(interval)) wait = std::chrono::duration_cast<MappingConfiguration::Duration>(untilDue);
    }
    auto sleeping = environment_.clock.sleep(wait);
    co_await std::move(sleeping);
    // A sleep ended by dismiss() must not go on to start a pass.
    co_await runtime::throwIfCancelled();
    auto reconciling = reconcile(environment_.wallClock());
    co_await std::move(reconciling);
}

}  // namespace vantely
