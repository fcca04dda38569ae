/*
 * The constructor spawns a keeper that shares the current mapping and the update stream with this
 * object, while the lease member stays as first observed. Release takes the keeper out of its
 * slot, cancels and joins it, journals the clean-up, and then asks the router to delete the record
 * the keeper left.
 */
#include "PortMappingProviders/UPnPHeldMapping.hpp"

#include "Platform/Runtime/PastCancellation.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingProviders/UPnPLease.hpp"

namespace vantely {

UPnPHeldMapping::UPnPHeldMapping(Parameters parameters)
    : lease_(upnpLease(parameters.mapping, parameters.mapping.externalAddress, parameters.generation, parameters.domain,
                       parameters.environment.wallNow())),
      operation_(parameters.operation),
      mapper_(parameters.mapper),
      current_(std::make_shared<CurrentMapping>(parameters.mapping)) {
    UPnPMappingKeeper keeper({current_, mapper_, operation_, parameters.journal, parameters.domain,
                              parameters.generation, parameters.verification, updates_, parameters.environment});
    auto task = runtime::spawn(parameters.environment.executor,
                               [keeper = std::move(keeper)]() mutable { return keeper.run(); });
    keeper_.withLock([&](std::optional<runtime::Task<void>>& slot) { slot = std::move(task); });
}

UPnPHeldMapping::~UPnPHeldMapping() {
    // Emptying the slot under the lock hands the task to one taker: after a release there is
    // nothing left here to cancel.
    auto keeper = keeper_.withLock([](std::optional<runtime::Task<void>>& slot) { return std::exchange(slot, {}); });
    if (keeper) keeper->cancel();
}

runtime::asio::awaitable<RemovalOutcome> UPnPHeldMapping::release(std::shared_ptr<MappingJournal> journal) {
    // A release tells the router's state even when its caller is cancelled meanwhile.
    co_await runtime::asio::this_coro::throw_if_cancelled(false);
    auto keeper = keeper_.withLock([](std::optional<runtime::Task<void>>& slot) { return std::exchange(slot, {}); });
    if (keeper) {
        keeper->cancel();
        // Joined before the deletion, since a renewal still in flight could install the entry
        // again after it was removed, or replace the record read below.
        co_await runtime::joinPastCancellation(*keeper);
    }
    try {
        co_await journal->beginCleanup(operation_, std::nullopt);
    } catch (const JournalFailure&) {
        // The router is asked all the same; reconciliation meets the record as it stands.
    }
    const UPnPMappingRecord record = current_->withLock([](const UPnPMapping& mapping) { return mapping.record; });
    UPnPDeletion deletion = co_await mapper_.remove(record);
    switch (deletion.kind) {
    case UPnPDeletion::Kind::deleted:
    case UPnPDeletion::Kind::alreadyAbsent:
    // An entry that is not ours counts as gone too: nothing of this mapping is left to clean up.
    case UPnPDeletion::Kind::notOwned: try { co_await journal->finish(operation_);
        } catch (const JournalFailure&) {
            // The router no longer holds it: the outcome stands whatever the journal keeps.
        }
        co_return RemovalOutcome::removed();
    // The journal's finish is skipped, so a clean-up recorded above stays open.
    default: co_return RemovalOutcome::unconfirmed();
    }
}

}  // namespace vantely
