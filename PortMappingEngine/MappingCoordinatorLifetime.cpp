// The coordinator's construction, the tasks it starts, its observations,
// its snapshot and its end.

#include <algorithm>
#include <cassert>
#include <utility>

#include "PortMappingEngine/MappingCoordinator.hpp"

namespace vantely {

namespace asio = runtime::asio;
using asio::awaitable;

// The actor is built from the member environment_, since the parameter has already been moved
// from; this needs environment_ declared before actor_.
MappingCoordinator::MappingCoordinator(std::shared_ptr<MappingJournal> journal, MappingConfiguration configuration,
                                       Environment environment, std::vector<JournalRecord> records)
    : journal_(std::move(journal)),
      configuration_(configuration),
      environment_(std::move(environment)),
      actor_(environment_.executor) {
    // The mappings of an earlier run belong to no slot of this one, whatever their state.
    for (const auto& record : records) unowned_.insert_or_assign(record.operation, record.domain);
}

// A constructor cannot await, so the journal is read here first and the coordinator starts out
// knowing every earlier record as unowned.
awaitable<std::shared_ptr<MappingCoordinator>> MappingCoordinator::make(std::shared_ptr<MappingJournal> journal,
                                                                        MappingConfiguration configuration,
                                                                        Environment environment) {
    auto reading = journal->allRecords();
    auto records = co_await std::move(reading);
    co_return std::shared_ptr<MappingCoordinator>(
        new MappingCoordinator(std::move(journal), configuration, std::move(environment), std::move(records)));
}

// Must be called on the strand. After stop() it yields an empty task, so no new work begins once
// stop() has collected the tasks to join.
runtime::Task<void> MappingCoordinator::spawnOnStrand(std::function<awaitable<void>()> work) {
    assert(actor_.isIsolated());
    if (stopped_) return {};
    return runtime::spawn(actor_.executor(), std::move(work));
}

void MappingCoordinator::spawnBackground(std::function<awaitable<void>()> work) {
    keepUntilStopped(spawnOnStrand(std::move(work)));
}

// The cancelled task may still be unwinding, so its handle is kept for stop() to join.
void MappingCoordinator::dismiss(runtime::Task<void> task) {
    task.cancel();
    keepUntilStopped(std::move(task));
}

// Finished handles are swept out on each addition, so the list does not grow with every task ever
// started.
void MappingCoordinator::keepUntilStopped(runtime::Task<void> task) {
    if (!task || stopped_ || task.isFinished()) return;
    std::erase_if(background_, [](const runtime::Task<void>& kept) { return kept.isFinished(); });
    background_.push_back(std::move(task));
}

void MappingCoordinator::report(MappingObservation::Value observation) {
    observations_.yield(MappingObservation{std::move(observation)});
}

// Runs on the strand, so it sees no half-made change; sorting makes the result independent of the
// map's own order.
awaitable<MappingCoordinator::Snapshot> MappingCoordinator::snapshot() {
    return actor_.run([this]() -> awaitable<Snapshot> {
        Snapshot snapshot;
        for (const auto& [operation, domain] : unowned_) snapshot.unowned.push_back(operation);
        std::sort(snapshot.unowned.begin(), snapshot.unowned.end());
        snapshot.reconcileTimerArmed = reconcileTimer_ && !reconcileTimer_.isFinished();
        co_return snapshot;
    });
}

// The flag goes up first, so tasks that are still unwinding cannot spawn others. Handles move into
// a local list because those tasks may touch the members while this waits. Clearing slots_ also
// makes isCurrent() false for a runner whose attempt is just ending.
awaitable<void> MappingCoordinator::stop() {
    return actor_.run([this]() -> awaitable<void> {
        stopped_ = true;
        auto tasks = std::exchange(background_, {});
        removals_.clear();
        for (auto& [key, slot] : slots_) {
            tasks.push_back(slot.runner);
            tasks.push_back(slot.watcher);
        }
        tasks.push_back(std::exchange(reconciliation_, {}));
        tasks.push_back(std::exchange(reconcileTimer_, {}));
        slots_.clear();
        demands_.clear();
        // The hook may hold the follower, and the follower this coordinator.
        replan_.reset();
        observations_.finish();
        // All are cancelled before the first join, so they wind down together and not one after
        // another.
        for (const auto& task : tasks) task.cancel();
        for (const auto& task : tasks) {
            if (!task) continue;
            auto ending = task.join();
            co_await std::move(ending);
        }
    });
}

}  // namespace vantely
