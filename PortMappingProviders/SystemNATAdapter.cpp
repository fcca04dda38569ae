/*
 * Obtains port mappings from the system NAT service and keeps the journal in step with every
 * stage. An attempt journals its intention, opens a system request, waits a limited time for the
 * first answer and ends as installed, refused or uncertain. The record is written before the
 * request starts, so a mapping the service may hold is already accounted for. On success the open
 * request passes to a SystemHeldMapping, which keeps it alive from then on. Removal works from the
 * record alone: it makes no request and only notes when the mapping will have lapsed.
 */
#include "PortMappingProviders/SystemNATAdapter.hpp"

#include <string>
#include <utility>

#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/JournalExpiryBound.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingProviders/SystemHeldMapping.hpp"
#include "SystemNATProvider/SystemNATPortMapping.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

MappingUnavailability systemNATFailed(std::string text) {
    return MappingUnavailability{MappingUnavailability::Failed{std::move(text)}};
}

const MappingUnavailability systemNATUnsupported{MappingUnavailability::Unsupported{}};

/// A journal step whose failure changes nothing of the outcome.
asio::awaitable<void> systemNATQuietly(asio::any_io_executor executor, asio::awaitable<void> step) {
    // Only a journal failure is swallowed; any other exception still reaches the caller.
    try {
        auto stepping = runtime::runPastCancellation(std::move(executor), std::move(step));
        co_await std::move(stepping);
    } catch (const JournalFailure&) {
        // The record stays as it was, for the reconciliation.
    }
}

}  // namespace

SystemNATAdapter::SystemNATAdapter(std::shared_ptr<NATPortMappingService> service, SystemNATEnvironment environment)
    : service(std::move(service)), environment_(std::move(environment)) {}

bool SystemNATAdapter::owns(const ProviderOwnership& ownership) const {
    return std::holds_alternative<ProviderOwnership::SystemDNSSD>(ownership.value);
}

// The journal steps and the start of a system request run to their end even
// when the coordinator cancels the caller meanwhile: a record left
// half-written would tell the router's state wrongly. Only the wait for the
// first answer yields to cancellation.

asio::awaitable<AttemptOutcome> SystemNATAdapter::attempt(MappingIntent intent, std::uint32_t requestedLifetime,
                                                          ProviderContext context,
                                                          std::shared_ptr<MappingJournal> journal) {
    return runtime::pastCancellation(
        attemptShielded(intent, requestedLifetime, std::move(context), std::move(journal)));
}

// The outcome tells what may be left behind. A refusal after the record was begun also finishes
// that record, as no mapping is expected to stand; an uncertain outcome leaves the record in the
// journal and names the domain in which a mapping may still exist.
asio::awaitable<AttemptOutcome> SystemNATAdapter::attemptShielded(MappingIntent intent, std::uint32_t requestedLifetime,
                                                                  ProviderContext context,
                                                                  std::shared_ptr<MappingJournal> journal) {
    // Both the intent and the client's own address must be IPv4. This and the next check refuse
    // before anything is journaled, so they have nothing to undo.
    if (intent.family != AddressFamily::ipv4 || context.clientAddress.family() != AddressFamily::ipv4)
        co_return AttemptOutcome::refused(systemNATUnsupported);
    // No request can be built from these.
    if (intent.internalPort == 0 || requestedLifetime == 0)
        co_return AttemptOutcome::refused(systemNATFailed("invalid request"));

    const auto executor = environment_.executor;
    // Without a preferred external port the internal one is asked for: internal port 8080 alone
    // requests 8080, while a preference of 9000 requests 9000.
    auto record = JournalRecord::intended(
        UUID::random(), MappingID(intent.internalPort), context.fingerprint, context.domainOf(MappingKey::of(intent)),
        ProviderOwnership{ProviderOwnership::SystemDNSSD{}}, intent.preferredExternalPort.value_or(intent.internalPort),
        requestedLifetime, context.generation, environment_.journalNow());
    bool begun = true;
    try {
        auto beginning = runtime::runPastCancellation(executor, journal->begin(record));
        co_await std::move(beginning);
    } catch (const JournalFailure&) {
        begun = false;
    }
    // Without a record a later clean-up could not know of the mapping, so no request is started.
    if (!begun) co_return AttemptOutcome::refused(systemNATFailed("journal unavailable"));

    // The external port is read back from the record, so the journal and the request name the same
    // one.
    const SystemNATRequest request(intent.transport, intent.internalPort, record.requestedExternalPort,
                                   requestedLifetime, context.router.interface.index);
    std::optional<SystemNATPortMapping> mapping;
    std::optional<SystemNATFailure> refusal;
    try {
        auto starting = SystemNATPortMapping::start(request, service, executor);
        mapping.emplace(co_await std::move(starting));
    } catch (const SystemNATError& error) {
        // Copied out for use after the handler, because C++ allows no co_await inside a catch
        // block and finishing the record needs one.
        refusal = error.error();
    }
    // The request never started, so the record can be finished at once instead of waiting for an
    // expiry.
    if (refusal) {
        auto finishing = systemNATQuietly(executor, journal->finish(record.operation));
        co_await std::move(finishing);
        co_return AttemptOutcome::refused(systemNATFailed("mDNSResponder: " + refusal->description()));
    }

    auto answering = firstAnswer(mapping->events());
    const std::optional<SystemNATEvent> answer = co_await std::move(answering);
    // Points into `answer`, which therefore has to stay in place until the held mapping has been
    // made.
    const SystemNATMapping* granted = nullptr;
    if (answer) {
        if (const auto* mapped = std::get_if<SystemNATEvent::Mapped>(&answer->value)) granted = &mapped->mapping;
        if (const auto* behind = std::get_if<SystemNATEvent::MappedBehindNAT>(&answer->value))
            granted = &behind->mapping;
    }
    if (granted) {
        // A copy, so the installed record keeps the operation and domain of the intended one, and
        // `record` still describes the attempt if the update fails.
        auto installed = record;
        installed.state = JournalRecord::State::installed;
        // These are the service's values, which may differ from those requested. The held mapping
        // later measures its release bound from this lifetime.
        installed.granted = JournalRecord::Granted{granted->externalPort, granted->remainingLifetime};
        bool journaled = true;
        try {
            auto updating = runtime::runPastCancellation(executor, journal->update(installed));
            co_await std::move(updating);
        } catch (const JournalFailure&) {
            journaled = false;
        }
        // A held mapping relies on an installed record, the only kind its heartbeat renews, so
        // without one the request is given up.
        if (!journaled) {
            // The record stays intended: the service may hold the mapping.
            std::move(*mapping).cancel();
            co_return AttemptOutcome::uncertain(record.domain);
        }
        // A set interval wins; otherwise the interval follows from the lifetime granted, not the
        // one requested.
        const auto heartbeat =
            heartbeatInterval.value_or(systemNATTimings::heartbeatInterval(granted->remainingLifetime));
        co_return AttemptOutcome::installed(SystemHeldMapping::make(std::move(installed), std::move(*mapping), *granted,
                                                                    context.generation, heartbeat, std::move(journal),
                                                                    environment_));
    }
    // No answer with a mapping came, so the request is ended before the journal is settled.
    std::move(*mapping).cancel();
    // The service reports that no mapping is needed, so there is nothing to wait out and the
    // record is finished.
    if (answer && std::holds_alternative<SystemNATEvent::DirectlyReachable>(answer->value)) {
        auto finishing = systemNATQuietly(executor, journal->finish(record.operation));
        co_await std::move(finishing);
        co_return AttemptOutcome::refused(systemNATUnsupported);
    }
    // No mapping, a failure or silence: whatever the service asked the
    // router may stand until the request's renewals have lapsed.
    auto pending = record;
    // Unlike a refusal, this keeps the record. No lifetime was granted to count from, so the bound
    // is the fixed one, measured from now.
    pending.state = JournalRecord::State::cleanupPending;
    pending.expiryBound =
        environment_.journalNow().advanced(static_cast<double>(systemNATTimings::unknownGrantBound.count()));
    // If this write fails the record stays intended, and the outcome is uncertain all the same.
    auto updating = systemNATQuietly(executor, journal->update(pending));
    co_await std::move(updating);
    co_return AttemptOutcome::uncertain(record.domain);
}

// Gives nothing in three cases: the time runs out, the stream ends without an event, or the
// attempt is cancelled. The cancellation is turned into a missing answer instead of being passed
// on, because the caller must still end the request and journal what may remain.
asio::awaitable<std::optional<SystemNATEvent>> SystemNATAdapter::firstAnswer(
    runtime::AsyncStream<SystemNATEvent> events) {
    try {
        auto waiting = runtime::withTimeout(environment_.clock, answerTimeout, events.next());
        const runtime::Timed<std::optional<SystemNATEvent>> answer = co_await std::move(waiting);
        // Two layers: the outer one is empty on a timeout, the inner one when the stream has
        // ended.
        if (answer) co_return *answer;
    } catch (const runtime::TaskCancelled&) {
        // The attempt was cancelled: as if no answer came.
    }
    co_return std::nullopt;
}

// The context goes unused, as the outcome depends on the record alone.
asio::awaitable<RemovalOutcome> SystemNATAdapter::remove(JournalRecord record, ProviderContext,
                                                         std::shared_ptr<MappingJournal> journal) {
    return runtime::pastCancellation(removeShielded(std::move(record), std::move(journal)));
}

asio::awaitable<RemovalOutcome> SystemNATAdapter::removeShielded(JournalRecord record,
                                                                 std::shared_ptr<MappingJournal> journal) {
    // The fallback counts from the record's last update, not from now. For a record updated at
    // second 1000 it is 1000 plus the fixed bound, however late the removal is asked for.
    const JournalDate bound = computedExpiryBound(record).value_or(
        record.updatedAt.advanced(static_cast<double>(systemNATTimings::unknownGrantBound.count())));
    record.state = JournalRecord::State::cleanupPending;
    record.expiryBound = bound;
    auto updating = systemNATQuietly(environment_.executor, journal->update(std::move(record)));
    co_await std::move(updating);
    // The bound is reported even if the journal could not take it; it promises an expiry, not a
    // confirmed deletion.
    co_return RemovalOutcome::expiresBy(bound);
}

}  // namespace vantely
