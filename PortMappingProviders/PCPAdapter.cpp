/*
 * Obtains and removes port mappings through pooled PCP clients, keeping the journal in step with
 * what the router may hold. An attempt acquires a session, journals its intent, registers for the
 * mapping's events and only then asks the router; the first decisive event goes to conclude, which
 * builds a held mapping or cleans up. Removing a journaled leftover takes a similar path and waits
 * for the deletion event. Both run past the caller's cancellation. An acquired pool key is given
 * back when no mapping results, while a granted mapping takes it along.
 */
#include "PortMappingProviders/PCPAdapter.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "PCPCore/DesiredMapping.hpp"
#include "PCPProvider/PCPClientError.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingProviders/PCPHeldMapping.hpp"
#include "PortMappingProviders/PCPProviderTimings.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

MappingUnavailability pcpAdapterFailed(std::string text) { return {MappingUnavailability::Failed{std::move(text)}}; }

/// The closing journal step: finished when nothing remains at the router,
/// else cleanupPending with the bound known. A record that was never granted
/// gets a bound all the same: the router cannot hold it longer than a
/// trusted lifetime after it was written, and without a bound it would block
/// its domain for ever when the router never confirms the deletion.
asio::awaitable<void> pcpAdapterClose(const std::shared_ptr<MappingJournal>& journal, const JournalRecord& record,
                                      const RemovalOutcome& outcome) {
    try {
        if (outcome.isRemoved()) {
            auto finishing = journal->finish(record.operation);
            co_await std::move(finishing);
            co_return;
        }
        // The outcome's own bound comes first, then the fallback for a record never granted,
        // counted from its last update. A granted record whose removal is unconfirmed passes an
        // empty bound.
        std::optional<JournalDate> bound;
        if (const auto* expires = std::get_if<RemovalOutcome::ExpiresBy>(&outcome.value))
            bound = expires->bound;
        else if (!record.granted)
            bound = record.updatedAt.advanced(double(pcp_provider_timings::ungrantedRecordBound.count()));
        auto cleanup = journal->beginCleanup(record.operation, bound);
        co_await std::move(cleanup);
    } catch (...) {
        // Reconciliation finds the record as it was last written.
    }
}

// Asks the client to release the mapping, then reads events until the deletion is reported. If the
// request itself throws, the answer is unconfirmed at once, without waiting for an event that
// might not come.
asio::awaitable<RemovalOutcome> pcpAdapterReleaseAndAwait(std::shared_ptr<PCPRouterClient> client, MappingID id,
                                                          runtime::AsyncStream<MappingEvent> events,
                                                          runtime::Clock clock) {
    try {
        auto releasing = client->release(id);
        co_await std::move(releasing);
    } catch (...) {
        co_return RemovalOutcome::unconfirmed();
    }
    auto waiting = PCPAdapter::awaitDeletion(std::move(events), std::move(clock));
    RemovalOutcome outcome = co_await std::move(waiting);
    co_return outcome;
}

// A wire without a PCP version is taken as NAT-PMP, whose ownership carries no nonce.
ProviderOwnership pcpAdapterOwnership(const WireProtocol& wire, const PCPNonce& nonce) {
    if (auto version = wire.pcpVersion()) return ProviderOwnership::pcp(*version, nonce);
    return {ProviderOwnership::NATPMP{}};
}

}  // namespace

/// What one attempt made, for the steps after the decision.
struct PCPAdapter::Attempt {
    // Goes back to the pool when the attempt fails, or moves into the held mapping when it
    // succeeds.
    PCPClientPool::Key key;
    std::shared_ptr<PCPClientPool::Session> session;
    // The record as first journaled, still without a grant; conclude changes a copy.
    JournalRecord record;
    // The stream the decision was read from. Later events, such as the deletion, arrive on it too,
    // so it is passed on rather than registered again.
    runtime::AsyncStream<MappingEvent> events;
    std::shared_ptr<MappingJournal> journal;
    NetworkGeneration generation;
};

PCPAdapter::PCPAdapter(std::shared_ptr<PCPClientPool> pool) : pool_(std::move(pool)) {}

// Fixed at v2 whatever wire a grant arrives on; the one really used goes into the record's
// ownership in conclude.
ProviderKind PCPAdapter::kind() const { return {ProviderKind::PCP{rawValue(PCPVersion::v2)}}; }

// NAT-PMP records belong here as well, because conclude writes that ownership when the grant came
// over NAT-PMP.
bool PCPAdapter::owns(const ProviderOwnership& ownership) const {
    return std::holds_alternative<ProviderOwnership::PCP>(ownership.value) ||
           std::holds_alternative<ProviderOwnership::NATPMP>(ownership.value);
}

// Once begun, an attempt or removal ends with an outcome that tells the
// router's state truthfully, even when the caller is cancelled meanwhile.

asio::awaitable<AttemptOutcome> PCPAdapter::attempt(MappingIntent intent, std::uint32_t requestedLifetime,
                                                    ProviderContext context, std::shared_ptr<MappingJournal> journal) {
    return runtime::pastCancellation(
        attemptAsTask(std::move(intent), requestedLifetime, std::move(context), std::move(journal)));
}

asio::awaitable<AttemptOutcome> PCPAdapter::attemptAsTask(MappingIntent intent, std::uint32_t requestedLifetime,
                                                          ProviderContext context,
                                                          std::shared_ptr<MappingJournal> journal) const {
    // Taken here, in the caller's own coroutine, because the steps run past its cancellation. The
    // token is how they still learn of it and can undo the request.
    const runtime::CancellationToken cancellation = co_await runtime::currentCancellation();
    auto steps =
        attemptSteps(std::move(intent), requestedLifetime, std::move(context), std::move(journal), cancellation);
    auto outcome = runtime::runPastCancellation(pool_->environment().executor, std::move(steps));
    AttemptOutcome result = co_await std::move(outcome);
    co_return result;
}

asio::awaitable<AttemptOutcome> PCPAdapter::attemptSteps(MappingIntent intent, std::uint32_t requestedLifetime,
                                                         ProviderContext context,
                                                         std::shared_ptr<MappingJournal> journal,
                                                         runtime::CancellationToken cancellation) const {
    // Checked before a session is acquired, so there is no key to give back.
    if (intent.family != context.clientAddress.family())
        co_return AttemptOutcome::refused({MappingUnavailability::Unsupported{}});
    auto acquiring = pool_->acquire(context);
    std::optional<PCPClientPool::Acquired> acquired = co_await std::move(acquiring);
    if (!acquired) co_return AttemptOutcome::refused(pcpAdapterFailed("no interface to pin"));
    auto [key, session] = std::move(*acquired);
    auto numbering = pool_->nextMappingID();
    const MappingID id = co_await std::move(numbering);

    // The same nonce goes into the request and the journal record, so that a later removal can
    // present it to the router again.
    const PCPNonce nonce = PCPNonce::random();
    // With internal port 8080 and no preference, 8080 is suggested; with a preferred external port
    // of 9000, 9000 is.
    const std::uint16_t suggestedPort = intent.preferredExternalPort.value_or(intent.internalPort);
    // The constructor throws on values it rejects. The empty optional carries that out of the
    // handler, since co_await is not allowed inside a catch block and giving back the key needs
    // one.
    std::optional<DesiredMapping> desired;
    try {
        desired.emplace(id, intent.transport, intent.internalPort, suggestedPort, requestedLifetime, nonce, false);
    } catch (const DesiredMappingFailure&) {
    }
    if (!desired) {
        auto giveBack = pool_->release(key);
        co_await std::move(giveBack);
        co_return AttemptOutcome::refused(pcpAdapterFailed("invalid mapping"));
    }

    const JournalDate now = JournalDate::now();
    // Ownership is entered as PCP v2 before the router has answered; conclude replaces it with
    // what the grant shows.
    const JournalRecord record = JournalRecord::intended(
        UUID::random(), id, context.fingerprint, context.domainOf(MappingKey::of(intent)),
        ProviderOwnership::pcp(PCPVersion::v2, nonce), suggestedPort, requestedLifetime, context.generation, now);
    bool journaled = true;
    try {
        // Journaled before the router is asked, so that a process ending in between leaves a
        // record from which the mapping can be found and removed.
        auto beginning = journal->begin(record);
        co_await std::move(beginning);
    } catch (...) {
        journaled = false;
    }
    // Without a record nothing may be asked of the router, as a mapping created then could not be
    // traced later.
    if (!journaled) {
        auto giveBack = pool_->release(key);
        co_await std::move(giveBack);
        co_return AttemptOutcome::refused(pcpAdapterFailed("journal unavailable"));
    }

    // Registered before the request goes out, so that an early answer finds its stream.
    auto events = session->events()->registerMapping(id);
    std::optional<std::string> refusal;
    // Last check before the router is asked. The record already exists by now, so a cancelled
    // attempt takes the refusal path below, which closes it.
    if (cancellation.isCancelled()) {
        refusal = "cancelled";
    } else {
        try {
            auto adding = session->client()->add(*desired);
            co_await std::move(adding);
        } catch (const PCPClientFailure& failure) {
            refusal = "client: " + failure.error().description();
        }
    }
    if (refusal) {
        // Finishing the stream lets a reader of it see the end instead of waiting on.
        if (auto stream = session->events()->unregister(id)) stream->finish();
        // A refused or skipped add is treated as leaving nothing at the router, so the record is
        // finished and not kept for cleanup.
        const auto finished = RemovalOutcome::removed();
        co_await pcpAdapterClose(journal, record, finished);
        auto giveBack = pool_->release(key);
        co_await std::move(giveBack);
        co_return AttemptOutcome::refused(pcpAdapterFailed(std::move(*refusal)));
    }

    const auto executor = pool_->environment().executor;
    auto deciding = runtime::spawn(executor, decision(events));
    Decision decided;
    {
        // A cancelled attempt deletes its mapping; the client's report of the
        // deletion then decides.
        auto registration = cancellation.onCancel([client = session->client(), id, executor] {
            // The callback cannot await, so the release runs in its own task. That task holds the
            // client by shared pointer and swallows failures, because the decision is taken from
            // the events and not from this call.
            runtime::spawn(executor, [client, id]() -> asio::awaitable<void> {
                try {
                    auto releasing = client->release(id);
                    co_await std::move(releasing);
                } catch (...) {
                }
            });
        });
        auto waiting = deciding.value();
        decided = co_await std::move(waiting);
    }
    // Key, session and events move into the attempt, and conclude alone settles them from here on.
    auto concluding =
        conclude(Attempt{std::move(key), std::move(session), record, std::move(events), journal, context.generation},
                 std::move(decided));
    AttemptOutcome outcome = co_await std::move(concluding);
    co_return outcome;
}

// Turns the decision into the outcome. A grant yields a held mapping; in the other cases the key
// goes back, the record is closed, and the answer is refused if nothing remains at the router or
// uncertain if something may.
asio::awaitable<AttemptOutcome> PCPAdapter::conclude(Attempt attempt, Decision decision) const {
    if (auto* granted = std::get_if<Decision::Granted>(&decision.value)) {
        JournalRecord installed = attempt.record;
        installed.state = JournalRecord::State::installed;
        // The router may grant another port or lifetime than asked for: a suggested 8080 granted
        // as 8081 is journaled as 8081.
        installed.granted = JournalRecord::Granted{granted->grant.externalPort, granted->grant.lifetime};
        // Dereferencing the nonce relies on attemptSteps having made the record with PCP
        // ownership.
        installed.ownership = pcpAdapterOwnership(granted->grant.wire, *attempt.record.ownership.pcpNonce());
        installed.updatedAt = JournalDate::now();
        try {
            auto updating = attempt.journal->update(installed);
            co_await std::move(updating);
        } catch (...) {
            // Installed all the same; the record stays intended for reconciliation.
        }
        // The held mapping takes over the events, the session and the key, so this path must not
        // give the key back.
        auto held = std::make_shared<PCPHeldMapping>(granted->grant, std::move(installed), std::move(attempt.events),
                                                     std::move(attempt.session), std::move(attempt.key), pool_,
                                                     attempt.journal, attempt.generation);
        co_return AttemptOutcome::installed(std::move(held));
    }

    const auto client = attempt.session->client();
    const MappingID id = attempt.record.mapping;
    // The defaults fit a mapping that is already gone. The reason "cancelled" remains only for a
    // reported deletion, which is what the release on cancellation leads to.
    RemovalOutcome removal = RemovalOutcome::removed();
    MappingUnavailability reason = pcpAdapterFailed("cancelled");
    if (auto* notInstalled = std::get_if<Decision::NotInstalled>(&decision.value)) {
        reason = notInstalled->reason;
        // A plain refusal leaves nothing behind and keeps the default removal. After "no answer"
        // the router may have created the mapping, so it is released and the result awaited.
        if (notInstalled->routerMayHold) {
            auto releasing = releaseAtRouter(client, id, attempt.events);
            removal = co_await std::move(releasing);
        }
    } else if (auto* deleted = std::get_if<Decision::Deleted>(&decision.value)) {
        // The deletion has already been reported, so its outcome only needs translating.
        removal = PCPHeldMapping::removalOutcome(deleted->outcome, pool_->environment().clock);
    } else {
        reason = pcpAdapterFailed("client ended");
        // Assumed held until the client says otherwise: if the question throws, the outcome
        // becomes uncertain instead of a false refusal.
        bool mayHold = true;
        try {
            auto asking = client->routerMayHoldMapping(id);
            mayHold = co_await std::move(asking);
        } catch (...) {
        }
        if (mayHold) removal = RemovalOutcome::unconfirmed();
    }
    // Given back only now, because a release above still needs the client working.
    auto giveBack = pool_->release(attempt.key);
    co_await std::move(giveBack);
    co_await pcpAdapterClose(attempt.journal, attempt.record, removal);
    // For example, "no answer" followed by a confirmed deletion is refused with that reason, while
    // an unconfirmed deletion reports the domain as uncertain.
    if (removal.isRemoved()) co_return AttemptOutcome::refused(std::move(reason));
    co_return AttemptOutcome::uncertain(attempt.record.domain);
}

// Runs the release past cancellation on the pool's executor, so a cancelled caller still learns
// how the deletion ended.
asio::awaitable<RemovalOutcome> PCPAdapter::releaseAtRouter(std::shared_ptr<PCPRouterClient> client, MappingID id,
                                                            runtime::AsyncStream<MappingEvent> events) const {
    auto releasing = pcpAdapterReleaseAndAwait(std::move(client), id, std::move(events), pool_->environment().clock);
    auto outcome = runtime::runPastCancellation(pool_->environment().executor, std::move(releasing));
    RemovalOutcome result = co_await std::move(outcome);
    co_return result;
}

// Gives the key back without making the caller wait. The task holds its own pointer to the pool
// and so does not depend on the adapter's lifetime.
void PCPAdapter::releaseInBackground(PCPClientPool::Key key) const {
    runtime::spawn(pool_->environment().executor, [pool = pool_, key = std::move(key)]() -> asio::awaitable<void> {
        auto giveBack = pool->release(key);
        co_await std::move(giveBack);
    });
}

asio::awaitable<RemovalOutcome> PCPAdapter::remove(JournalRecord record, ProviderContext context,
                                                   std::shared_ptr<MappingJournal> journal) {
    // The steps own copies of their arguments, since they may run on after the caller was
    // cancelled.
    return runtime::runPastCancellation(pool_->environment().executor,
                                        removeSteps(std::move(record), std::move(context), std::move(journal)));
}

asio::awaitable<RemovalOutcome> PCPAdapter::removeSteps(JournalRecord record, ProviderContext context,
                                                        std::shared_ptr<MappingJournal> journal) const {
    auto acquiring = pool_->acquire(context);
    std::optional<PCPClientPool::Acquired> acquired = co_await std::move(acquiring);
    if (!acquired) co_return RemovalOutcome::unconfirmed();
    auto [key, session] = std::move(*acquired);
    auto numbering = pool_->nextMappingID();
    // A fresh id, not the one in the record: it ties this removal's events to the stream
    // registered below.
    const MappingID id = co_await std::move(numbering);

    std::optional<DesiredMapping> desired;
    try {
        // Describes the leftover by its journaled transport, internal port and nonce, with 0 as
        // suggested port. A journaled lifetime of 0 is raised to 1, one of 7200 stays; a record
        // without a nonce uses PCPNonce::none.
        desired.emplace(id, record.domain.transport, record.domain.internalPort, 0,
                        std::max<std::uint32_t>(record.requestedLifetime, 1),
                        record.ownership.pcpNonce().value_or(PCPNonce::none), false);
    } catch (const DesiredMappingFailure&) {
    }
    if (!desired) {
        releaseInBackground(std::move(key));
        co_return RemovalOutcome::unconfirmed();
    }

    // The cleanup state is written before the router is asked, so an interrupted removal is
    // already marked as such.
    JournalRecord pending = record;
    pending.state = JournalRecord::State::cleanupPending;
    try {
        auto updating = journal->update(pending);
        co_await std::move(updating);
    } catch (...) {
        // The removal goes on; the record stays as it was.
    }

    // As in an attempt, the stream must exist before the request that produces its events.
    auto events = session->events()->registerMapping(id);
    bool asked = true;
    try {
        auto removing = session->client()->removeLeftover(*desired);
        co_await std::move(removing);
    } catch (const PCPClientFailure&) {
        asked = false;
    }
    // The request was not accepted, so no deletion event is awaited. The record is not closed and
    // keeps the state last written to it.
    if (!asked) {
        if (auto stream = session->events()->unregister(id)) stream->finish();
        releaseInBackground(std::move(key));
        co_return RemovalOutcome::unconfirmed();
    }
    auto deleting = runtime::spawn(pool_->environment().executor, awaitDeletion(events, pool_->environment().clock));
    auto waiting = deleting.value();
    const RemovalOutcome outcome = co_await std::move(waiting);
    // Closes with the outcome just read: finished if the mapping is gone, otherwise still pending
    // with whatever bound is known.
    co_await pcpAdapterClose(journal, pending, outcome);
    releaseInBackground(std::move(key));
    co_return outcome;
}

// Reads events until one settles the attempt. A change counts as a grant, since it carries one
// too.
asio::awaitable<PCPAdapter::Decision> PCPAdapter::decision(runtime::AsyncStream<MappingEvent> events) {
    for (;;) {
        auto next = events.next();
        std::optional<MappingEvent> event = co_await std::move(next);
        // The stream ended undecided; conclude then asks the client whether the router may hold
        // the mapping.
        if (!event) co_return Decision{Decision::ClientEnded{}};
        if (const auto* granted = std::get_if<MappingEvent::Granted>(&event->value))
            co_return Decision{Decision::Granted{granted->grant}};
        if (const auto* changed = std::get_if<MappingEvent::Changed>(&event->value))
            co_return Decision{Decision::Granted{changed->grant}};
        if (const auto* failed = std::get_if<MappingEvent::Failed>(&event->value))
            co_return Decision{Decision::NotInstalled{unavailability(failed->failure), failed->routerMayHoldMapping}};
        if (const auto* deleted = std::get_if<MappingEvent::Deleted>(&event->value))
            co_return Decision{Decision::Deleted{deleted->outcome}};
        // True marks the mapping as possibly present, which makes conclude release it before
        // answering.
        if (std::holds_alternative<MappingEvent::Unconfirmed>(event->value))
            co_return Decision{Decision::NotInstalled{pcpAdapterFailed("no answer"), true}};
        // retrying and expired: the client goes on asking.
    }
}

// Translates a client failure into the reason reported to the caller. Only a missing authorization
// and an unavailable port get cases of their own; other refusals keep their result code as text.
MappingUnavailability PCPAdapter::unavailability(const MappingFailure& failure) {
    if (const auto* refused = std::get_if<MappingFailure::Refused>(&failure.value)) {
        if (refused->result == PCPResultCode::notAuthorized) return {MappingUnavailability::PermissionDenied{}};
        return pcpAdapterFailed("PCP " + refused->result.description());
    }
    if (const auto* refused = std::get_if<MappingFailure::RefusedByNATPMP>(&failure.value)) {
        if (refused->result == NATPMPResultCode::notAuthorized) return {MappingUnavailability::PermissionDenied{}};
        return pcpAdapterFailed("NAT-PMP NATPMPResultCode(rawValue: " + std::to_string(refused->result.rawValue) + ")");
    }
    if (std::holds_alternative<MappingFailure::SuggestedPortUnavailable>(failure.value))
        return {MappingUnavailability::Conflict{}};
    // What remains is neither a refusal by the router nor a port conflict.
    return {MappingUnavailability::Unsupported{}};
}

// Skips events other than the deletion, such as a late grant, because only the deletion tells what
// became of the mapping. A stream that ends first leaves the removal unconfirmed.
asio::awaitable<RemovalOutcome> PCPAdapter::awaitDeletion(runtime::AsyncStream<MappingEvent> events,
                                                          runtime::Clock clock) {
    for (;;) {
        auto next = events.next();
        std::optional<MappingEvent> event = co_await std::move(next);
        if (!event) co_return RemovalOutcome::unconfirmed();
        if (const auto* deleted = std::get_if<MappingEvent::Deleted>(&event->value))
            co_return PCPHeldMapping::removalOutcome(deleted->outcome, clock);
    }
}

}  // namespace vantely
