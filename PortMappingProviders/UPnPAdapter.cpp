/*
 * Turns a mapping intent into journaled requests to the gateway's port mapper, and the mapper's
 * verdict into an installed, refused or uncertain outcome. attemptSteps checks the intent, takes a
 * mapper from the gateway tracking and runs it with a journal function; outcome then settles the
 * record left open, through installed or refused where the verdict calls for it. A record that
 * cannot be read, updated or finished makes the attempt uncertain, so that the answer never claims
 * more than the journal shows. removeSteps goes the other way: it rebuilds the router's record
 * from a journaled one before asking for the deletion.
 */
#include "PortMappingProviders/UPnPAdapter.hpp"

#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingProviders/UPnPFailureReading.hpp"
#include "PortMappingProviders/UPnPHeldMapping.hpp"
#include "UPnPCore/HTTPEndpoint.hpp"

namespace vantely {

namespace {

AttemptOutcome upnpRefusedAs(MappingUnavailability reason) { return AttemptOutcome::refused(std::move(reason)); }

AttemptOutcome upnpUnsupported() { return upnpRefusedAs({MappingUnavailability::Unsupported{}}); }

AttemptOutcome upnpFailedWith(std::string text) {
    return upnpRefusedAs({MappingUnavailability::Failed{std::move(text)}});
}

/// The journal's record of `operation`, or nothing when it is gone or unreadable.
runtime::asio::awaitable<std::optional<JournalRecord>> upnpJournaled(std::shared_ptr<MappingJournal> journal,
                                                                     UUID operation) {
    // Only JournalFailure becomes an empty answer; anything else thrown passes through. Callers
    // treat a missing record and an unreadable one alike, since neither can be updated.
    try {
        std::optional<JournalRecord> record = co_await journal->record(operation);
        co_return record;
    } catch (const JournalFailure&) {
        co_return std::nullopt;
    }
}

/// Stores `record`; whether the journal took it.
runtime::asio::awaitable<bool> upnpStored(std::shared_ptr<MappingJournal> journal, JournalRecord record) {
    try {
        co_await journal->update(std::move(record));
    } catch (const JournalFailure&) {
        // False matters to installed, which must not hand out a mapping on an unstored record; the
        // uncertain case of outcome ignores it.
        co_return false;
    }
    co_return true;
}

/// Finishes the record of `operation`; whether the journal did.
runtime::asio::awaitable<bool> upnpFinished(std::shared_ptr<MappingJournal> journal, UUID operation) {
    try {
        co_await journal->finish(operation);
    } catch (const JournalFailure&) {
        // False leaves the choice to the caller: refused answers uncertain on it, while
        // removeSteps goes on.
        co_return false;
    }
    co_return true;
}

// The control URL and the service type are kept as text: routerRecord later parses the one with
// HTTPEndpoint::absolute and compares the other with the current gateway's urn().
UPnPDeviceIdentity upnpDevice(const IGDIdentity& identity) {
    return UPnPDeviceIdentity{identity.udn, identity.control.description(), identity.serviceType.urn()};
}

}  // namespace

// The environment is copied into environment_, not moved, because its clock and executor are still
// read for the gateway tracking, which is built last in the order the members are declared.
UPnPAdapter::UPnPAdapter(runtime::Clock::duration verification, runtime::Clock::duration rediscoveryInterval,
                         Gateway::Discover discover, UPnPProviderEnvironment environment)
    : verification_(verification),
      environment_(environment),
      gateway_(std::make_shared<Gateway>(std::move(discover), rediscoveryInterval, environment.clock,
                                         environment.executor)) {}

ProviderKind UPnPAdapter::kind() const {
    // Reads the cached mapper and starts no search, so the answer can change once an attempt has
    // found a gateway. routerProduct reads it the same way.
    const auto mapper = gateway_->cachedMapper();
    return ProviderKind{ProviderKind::UPnP{mapper ? mapper->identity.serviceType.urn() : std::string()}};
}

std::optional<RouterProduct> UPnPAdapter::routerProduct() const {
    const auto mapper = gateway_->cachedMapper();
    if (!mapper) return std::nullopt;
    return mapper->product;
}

bool UPnPAdapter::owns(const ProviderOwnership& ownership) const {
    return std::holds_alternative<ProviderOwnership::UPnPPortMapping>(ownership.value);
}

// A cancelled caller still gets the router's state: the caller's cancellation
// cuts the mapper's request in progress short, and the journal steps after it
// still run.

runtime::asio::awaitable<AttemptOutcome> UPnPAdapter::attempt(MappingIntent intent, std::uint32_t requestedLifetime,
                                                              ProviderContext context,
                                                              std::shared_ptr<MappingJournal> journal) {
    return runtime::pastCancellation(
        attemptSteps(std::move(intent), requestedLifetime, std::move(context), std::move(journal)));
}

runtime::asio::awaitable<AttemptOutcome> UPnPAdapter::attemptSteps(MappingIntent intent,
                                                                   std::uint32_t requestedLifetime,
                                                                   ProviderContext context,
                                                                   std::shared_ptr<MappingJournal> journal) {
    // Both the intent and the client address must be IPv4. This check and those after it, up to
    // the mapper's, come before anything is journaled, so a refusal here leaves no record to
    // finish.
    if (intent.family != AddressFamily::ipv4 || context.clientAddress.family() != AddressFamily::ipv4)
        co_return upnpUnsupported();
    // A lease of 0 asks the gateway for a permanent mapping, which outlives this system's knowledge of it.
    if (requestedLifetime == 0) co_return upnpFailedWith("UPnP needs a finite lease");
    // Drawn afresh for each attempt. recordOf journals the candidate's marker as text, and
    // routerRecord parses it back when a leftover is to be removed.
    const UPnPMappingMarker marker = UPnPMappingMarker::random();
    std::optional<UPnPMappingRequest> request = UPnPMappingRequest::drawn(
        intent.transport, intent.internalPort, intent.preferredExternalPort, marker, systemRandomNumbers());
    // The request is checked before currentMapper is awaited, so an invalid one costs no gateway
    // search.
    if (!request) co_return upnpFailedWith("invalid mapping");
    std::optional<UPnPMapperFunctions> cached = co_await gateway_->currentMapper();
    if (!cached) co_return upnpUnsupported();
    // A copy asks for this lifetime; the cached mapper stays as found.
    UPnPMapperFunctions mapper = cached->withLease(requestedLifetime);
    // Worked out before context is moved into outcome below; each uncertain answer carries this
    // domain.
    const OwnershipDomain domain = context.domainOf(MappingKey::of(intent));

    // Shared by the journal function, which changes it while the mapper runs, and by outcome,
    // which learns from it afterwards which record is still open.
    auto records = std::make_shared<UPnPAttemptRecords>();
    // Captures copies, so it does not depend on the context that is moved away below. The record
    // it makes holds the port and the lease asked for; installed adds what was granted.
    auto recordOf = [context, domain, environment = environment_](const UPnPMappingRecord& candidate, UUID operation) {
        ProviderOwnership ownership{ProviderOwnership::UPnPPortMapping{
            upnpDevice(candidate.router), candidate.externalPort, candidate.marker.value()}};
        return JournalRecord::intended(operation, MappingID(candidate.internalPort), context.fingerprint, domain,
                                       std::move(ownership), candidate.externalPort, candidate.requestedLease,
                                       context.generation, environment.journalNow());
    };
    // Must have finished before the next statement moves the mapper and the journal away. By then
    // at most one record is open, and the verdict is matched against it.
    UPnPMappingResult result =
        co_await mapper.map(std::move(*request), UPnPAttemptRecords::journaling(records, journal, recordOf));
    AttemptOutcome answer =
        co_await outcome(std::move(result), std::move(mapper), records, domain, std::move(context), std::move(journal));
    co_return answer;
}

runtime::asio::awaitable<AttemptOutcome> UPnPAdapter::outcome(UPnPMappingResult result, UPnPMapperFunctions mapper,
                                                              std::shared_ptr<UPnPAttemptRecords> records,
                                                              OwnershipDomain domain, ProviderContext context,
                                                              std::shared_ptr<MappingJournal> journal) {
    switch (result.kind) {
    case UPnPMappingResult::Kind::mapped: {
        // The mapping must belong to the open candidate, whose operation is taken out by the
        // match. Without one, no journal record can be tied to what the router holds, so nothing
        // is claimed as installed.
        const std::optional<UUID> operation = records->takeOperation(result.mapping->record);
        if (!operation) co_return AttemptOutcome::uncertain(domain);
        AttemptOutcome answer = co_await installed(std::move(*result.mapping), std::move(mapper), *operation, domain,
                                                   std::move(context), std::move(journal));
        co_return answer;
    }
    case UPnPMappingResult::Kind::uncertain: {
        const std::optional<UUID> operation = records->takeOperation(*result.record);
        if (!operation) co_return AttemptOutcome::uncertain(domain);
        // Read back from the journal, not built anew, so that only the state changes.
        std::optional<JournalRecord> record = co_await upnpJournaled(journal, *operation);
        if (!record) co_return AttemptOutcome::uncertain(domain);
        record->state = JournalRecord::State::sideEffectUncertain;
        // A record left intended is as unresolved as an uncertain one.
        co_await upnpStored(journal, std::move(*record));
        co_return AttemptOutcome::uncertain(domain);
    }
    case UPnPMappingResult::Kind::failed: {
        // refused borrows the mapper by reference, which holds because this coroutine keeps it
        // alive until the answer is there.
        AttemptOutcome answer = co_await refused(std::move(result.failure), mapper, records, domain, journal);
        co_return answer;
    }
    }
    // Reached only by a kind outside the three cases; uncertain makes no claim about the router.
    co_return AttemptOutcome::uncertain(domain);
}

runtime::asio::awaitable<AttemptOutcome> UPnPAdapter::installed(UPnPMapping mapping, UPnPMapperFunctions mapper,
                                                                UUID operation, OwnershipDomain domain,
                                                                ProviderContext context,
                                                                std::shared_ptr<MappingJournal> journal) {
    std::optional<JournalRecord> record = co_await upnpJournaled(journal, operation);
    if (!record) co_return AttemptOutcome::uncertain(domain);
    record->state = JournalRecord::State::installed;
    // The grant goes beside the request, which stays as journaled: 1800 s asked for and 900 s
    // given leaves a requested lifetime of 1800 and a granted lease of 900. The fields are read
    // here, before mapping is moved into the held mapping below.
    record->granted = JournalRecord::Granted{mapping.record.externalPort, mapping.grantedLease};
    record->updatedAt = environment_.journalNow();
    const bool stored = co_await upnpStored(journal, std::move(*record));
    // The router has the entry by now, but no UPnPHeldMapping is built on a record the journal did
    // not take.
    if (!stored) co_return AttemptOutcome::uncertain(domain);
    // From here the held mapping has the mapping, the mapper and the journal, and the operation by
    // which it can find its record.
    auto held = std::make_shared<UPnPHeldMapping>(
        UPnPHeldMapping::Parameters{std::move(mapping), std::move(mapper), operation, domain, std::move(journal),
                                    context.generation, verification_, environment_});
    co_return AttemptOutcome::installed(std::move(held));
}

runtime::asio::awaitable<AttemptOutcome> UPnPAdapter::refused(UPnPMappingFailure failure,
                                                              const UPnPMapperFunctions& mapper,
                                                              std::shared_ptr<UPnPAttemptRecords> records,
                                                              OwnershipDomain domain,
                                                              std::shared_ptr<MappingJournal> journal) {
    const runtime::CancellationToken caller = co_await runtime::currentCancellation();
    // A cancelled caller's request may have been cut short by the cancellation, not by the router.
    if (upnpRouterUnreachable(failure) && !caller.isCancelled()) gateway_->forgetMapper(mapper);
    // Read apart from the open candidate: the journal function had already taken the stranded
    // record out when finishing it failed, so takeCurrent cannot show it.
    const bool stranded = records->isStranded();
    if (std::optional<UPnPAttemptRecords::Current> open = records->takeCurrent()) {
        // After a failed verdict the open candidate's record is finished, not kept for cleanup. If
        // the journal does not take that, a plain refusal would contradict the record still
        // standing.
        const bool finished = co_await upnpFinished(journal, open->operation);
        if (!finished) co_return AttemptOutcome::uncertain(domain);
    }
    if (stranded) co_return AttemptOutcome::uncertain(domain);
    co_return upnpRefusedAs(upnpRefusalReason(failure));
}

runtime::asio::awaitable<RemovalOutcome> UPnPAdapter::remove(JournalRecord record, ProviderContext,
                                                             std::shared_ptr<MappingJournal> journal) {
    // The context is not needed: the record's own domain and ownership say what to delete.
    return runtime::pastCancellation(removeSteps(std::move(record), std::move(journal)));
}

runtime::asio::awaitable<RemovalOutcome> UPnPAdapter::removeSteps(JournalRecord record,
                                                                  std::shared_ptr<MappingJournal> journal) {
    // This need not be the gateway that made the mapping; routerRecord decides whether the record
    // applies to it. Both early returns leave the journal record untouched, so the removal can be
    // tried again.
    std::optional<UPnPMapperFunctions> mapper = co_await gateway_->currentMapper();
    if (!mapper) co_return RemovalOutcome::unconfirmed();
    std::optional<UPnPMappingRecord> routerSide = routerRecord(record, *mapper);
    if (!routerSide) co_return RemovalOutcome::unconfirmed();
    try {
        // Comes before the deletion, so that a stop between the two finds the cleanup already
        // journaled.
        co_await journal->beginCleanup(record.operation, std::nullopt);
    } catch (const JournalFailure&) {
        // The router is asked all the same; the record keeps its state.
    }
    UPnPDeletion deletion = co_await mapper->remove(std::move(*routerSide));
    const runtime::CancellationToken caller = co_await runtime::currentCancellation();
    // Judged ahead of the switch because both a failed deletion and an uncertain one can show an
    // unreachable router.
    if (upnpRouterUnreachable(deletion) && !caller.isCancelled()) gateway_->forgetMapper(*mapper);
    switch (deletion.kind) {
    // In each of these cases nothing of ours is left to delete: the entry went now, was gone
    // before, or is not this record's. The answer is removed even when the journal does not take
    // the finish.
    case UPnPDeletion::Kind::deleted:
    case UPnPDeletion::Kind::alreadyAbsent:
    case UPnPDeletion::Kind::notOwned:
        co_await upnpFinished(journal, record.operation);
        co_return RemovalOutcome::removed();
    // The record is not finished here, so it still names an entry that may stand on the router.
    default: co_return RemovalOutcome::unconfirmed();
    }
}

std::optional<UPnPMappingRecord> UPnPAdapter::routerRecord(const JournalRecord& record,
                                                           const UPnPMapperFunctions& mapper) {
    const auto* ownership = std::get_if<ProviderOwnership::UPnPPortMapping>(&record.ownership.value);
    if (!ownership) return std::nullopt;
    const IGDIdentity& identity = mapper.identity;
    // Both the UDN and the service type must agree; a gateway that now offers another service type
    // reads as a different one, and the removal stays unconfirmed.
    if (ownership->device.udn != identity.udn || ownership->device.serviceType != identity.serviceType.urn())
        return std::nullopt;
    // The port is not compared: a gateway that restarted may serve its control URL on another port.
    const std::optional<HTTPEndpoint> control = HTTPEndpoint::absolute(ownership->device.controlURL);
    // A URL journaled with port 5000 and path /ctl matches a gateway at the same address now
    // serving /ctl on port 49152, but not one serving /other. A URL that does not parse matches
    // nothing.
    if (!control || control->address() != identity.control.address() || control->target() != identity.control.target())
        return std::nullopt;
    std::optional<UPnPMappingMarker> marker = UPnPMappingMarker::parse(ownership->marker);
    if (!marker) return std::nullopt;
    // Drawn from both sides: the identity and the internal client come from the current mapper, so
    // the control endpoint is the one valid now, while ports, transport, marker and lease come
    // from the journal.
    return UPnPMappingRecord{identity,
                             ownership->externalPort,
                             record.domain.transport,
                             mapper.internalClient,
                             record.domain.internalPort,
                             std::move(*marker),
                             record.requestedLifetime};
}

}  // namespace vantely
