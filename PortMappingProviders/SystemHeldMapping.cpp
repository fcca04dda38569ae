/*
 * Keeps a mapping granted by the system NAT service journaled and reported until it is released.
 * make() starts two independent tasks: one refreshes the journal record at a fixed interval, the
 * other compares each later answer with the last one and passes on what changed. Releasing stops
 * the heartbeat, journals a date by which the mapping will have lapsed, and then cancels the
 * request and the watcher. The order matters, because the journal must hold that date before the
 * request is gone.
 */
#include "PortMappingProviders/SystemHeldMapping.hpp"

#include <utility>

#include "Platform/Runtime/PastCancellation.hpp"
#include "PortMappingCore/ExternalAddressReport.hpp"
#include "PortMappingCore/UpstreamTranslation.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingProviders/SystemNATTimings.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// Ends the updates however the watcher ends, its cancellation included.
struct SystemNATUpdatesEnd {
    // A handle to the same stream the readers hold, so finishing it here ends their updates.
    runtime::AsyncStream<HeldMappingUpdate> updates;
    ~SystemNATUpdatesEnd() { updates.finish(); }
};

// Gives the mapping of the two answers that carry one, and null for every other, which the watcher
// takes as a loss. The pointer leads into `event` and is good only as long as that event lives.
const SystemNATMapping* systemNATMappingOf(const SystemNATEvent& event) {
    if (const auto* mapped = std::get_if<SystemNATEvent::Mapped>(&event.value)) return &mapped->mapping;
    if (const auto* behind = std::get_if<SystemNATEvent::MappedBehindNAT>(&event.value)) return &behind->mapping;
    return nullptr;
}

// `last` starts as the answer that installed the record, so a repetition of that answer yields
// nothing.
asio::awaitable<void> systemNATWatch(runtime::AsyncStream<SystemNATEvent> events,
                                     runtime::AsyncStream<HeldMappingUpdate> updates, SystemNATMapping last,
                                     NetworkGeneration generation, OwnershipDomain domain,
                                     std::function<std::chrono::system_clock::time_point()> wallNow) {
    // A local of the coroutine, so it is destroyed on a return, on an exception and when the frame
    // itself is destroyed.
    const SystemNATUpdatesEnd end{updates};
    for (;;) {
        auto reading = events.next();
        const std::optional<SystemNATEvent> event = co_await std::move(reading);
        if (!event) co_return;
        const SystemNATMapping* mapping = systemNATMappingOf(*event);
        if (!mapping) {
            // A loss is final: the loop returns and later answers are not read, even one with a
            // mapping. The updates finish only after this one has been yielded.
            updates.yield(HeldMappingUpdate{HeldMappingUpdate::Lost{true}});
            co_return;
        }
        // A renewal with a new lifetime alone is nothing to report.
        if (mapping->externalPort == last.externalPort && mapping->externalAddress == last.externalAddress) continue;
        // Comparing with the answer last reported, not the first, lets a return to an old value
        // count as a change. With the address unchanged, ports 5000, 6000, 6000, 5000 give two
        // updates, one for 6000 and one for the second 5000.
        last = *mapping;
        updates.yield(HeldMappingUpdate{
            HeldMappingUpdate::Changed{SystemHeldMapping::leaseOf(last, generation, domain, wallNow())}});
    }
}

asio::awaitable<void> systemNATHeartbeat(std::shared_ptr<MappingJournal> journal, UUID operation,
                                         std::chrono::seconds interval, SystemNATEnvironment environment) {
    for (;;) {
        // The wait comes first because the record was written just before the task started. Only a
        // journal failure is caught below, so a cancellation that is thrown leaves the loop.
        auto sleeping = environment.clock.sleep(interval);
        co_await std::move(sleeping);
        try {
            // The journal renews only a record still installed.
            auto refreshing = journal->refresh(operation, std::nullopt, environment.journalNow());
            co_await std::move(refreshing);
        } catch (const JournalFailure&) {
            // The next beat tries again.
        }
    }
}

}  // namespace

// Needs no word on which kind of answer it was: the upstream translation is worked out from the
// external address alone, so both kinds that carry a mapping are treated alike.
MappingLease SystemHeldMapping::leaseOf(const SystemNATMapping& mapping, NetworkGeneration generation,
                                        const OwnershipDomain& domain,
                                        std::chrono::system_clock::time_point observedAt) {
    return MappingLease{
        ProviderKind{ProviderKind::SystemDNSSD{}},
        generation,
        domain,
        mapping.externalAddress,
        mapping.externalPort,
        mapping.remainingLifetime,
        observedAt,
        upstreamTranslation(ExternalAddressReport{ExternalAddressReport::Address{mapping.externalAddress}})};
}

SystemHeldMapping::SystemHeldMapping(JournalRecord record, SystemNATPortMapping handle, MappingLease lease,
                                     SystemNATEnvironment environment)
    : record_(std::move(record)),
      lease_(std::move(lease)),
      environment_(std::move(environment)),
      handle_(std::optional<SystemNATPortMapping>(std::move(handle))) {}

std::shared_ptr<SystemHeldMapping> SystemHeldMapping::make(JournalRecord record, SystemNATPortMapping handle,
                                                           const SystemNATMapping& first, NetworkGeneration generation,
                                                           std::chrono::seconds heartbeat,
                                                           std::shared_ptr<MappingJournal> journal,
                                                           SystemNATEnvironment environment) {
    // The lease and the event stream are taken before `record` and `handle` are moved into the
    // held mapping.
    auto lease = leaseOf(first, generation, record.domain, environment.wallNow());
    const auto events = handle.events();
    std::shared_ptr<SystemHeldMapping> held(
        new SystemHeldMapping(std::move(record), std::move(handle), std::move(lease), environment));
    // The tasks hold what they read and write, never the held mapping.
    held->heartbeat_ = runtime::spawn(
        environment.executor, systemNATHeartbeat(std::move(journal), held->record_.operation, heartbeat, environment));
    // Writes to the very stream that updates() hands out, which exists only once the held mapping
    // has been built.
    held->watcher_ = runtime::spawn(environment.executor, systemNATWatch(events, held->updates_, first, generation,
                                                                         held->record_.domain, environment.wallNow));
    return held;
}

// The tasks have no way to notice that the held mapping is gone, so they are cancelled here for
// the case that release() never ran.
SystemHeldMapping::~SystemHeldMapping() {
    heartbeat_.cancel();
    watcher_.cancel();
}

// Shields the steps as a whole, so a cancelled caller cannot leave the bound journaled but the
// request open. The steps use this object without owning it, so it must live until the awaitable
// completes.
asio::awaitable<RemovalOutcome> SystemHeldMapping::release(std::shared_ptr<MappingJournal> journal) {
    return runtime::pastCancellation(releaseShielded(std::move(journal)));
}

asio::awaitable<RemovalOutcome> SystemHeldMapping::releaseShielded(std::shared_ptr<MappingJournal> journal) {
    // No further beat is wanted once the record moves on to its clean-up.
    heartbeat_.cancel();
    // Counted from now: a grant of 7200 seconds gives a bound 7200 seconds plus the release margin
    // ahead. A record without a grant has no lifetime to count with and takes the fixed bound
    // instead.
    const auto lifetime = record_.granted
                              ? std::chrono::seconds(record_.granted->lifetime) + systemNATTimings::releaseMargin
                              : systemNATTimings::unknownGrantBound;
    const JournalDate bound = environment_.journalNow().advanced(static_cast<double>(lifetime.count()));
    try {
        auto marking =
            runtime::runPastCancellation(environment_.executor, journal->beginCleanup(record_.operation, bound));
        co_await std::move(marking);
    } catch (const JournalFailure&) {
        // The record stays installed until the reconciliation meets it.
    }
    // The journal knows the bound first; only then does the request end.
    auto handle = handle_.withLock([](std::optional<SystemNATPortMapping>& slot) { return std::exchange(slot, {}); });
    // The handle was swapped out under the lock, so of two overlapping releases only one finds a
    // request to cancel; the other still returns its bound.
    if (handle) std::move(*handle).cancel();
    watcher_.cancel();
    // Returned even when the journal could not be written, since the request has been cancelled
    // either way.
    co_return RemovalOutcome::expiresBy(bound);
}

}  // namespace vantely
