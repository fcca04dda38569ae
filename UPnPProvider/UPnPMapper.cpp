/*
 * Reads a router's status and adds, renews, checks and deletes port mappings on it. The operations
 * are coroutines that take the mapper by value, so their frames own what they use across
 * suspensions. An accepted add is not taken as proof: the entry is read back and compared with the
 * record, and that comparison decides the result. Renewal and deletion also read the entry first,
 * so that they do not touch one that belongs to somebody else. The journal has to succeed before
 * an add is sent.
 */
#include "UPnPProvider/UPnPMapper.hpp"

#include "UPnPCore/UPnPConnectionActions.hpp"
#include "UPnPProvider/DisplayText.hpp"
#include "UPnPProvider/OutcomeCase.hpp"
#include "UPnPProvider/UPnPAnswer.hpp"

namespace vantely {
namespace {

using UPnPActions::PortMappingEntry;

UPnPReadFailure readFailure(UPnPReadFailure::Kind kind, UPnPFault fault = {}, UPnPControlError control = {}) {
    return UPnPReadFailure{kind, std::move(fault), std::move(control)};
}

using MappingFailure = UPnPMappingFailure;

// The builders from here on pair a kind with the one member that carries its details; which member
// to read follows from the kind.
MappingFailure mappingFailure(MappingFailure::Kind kind) { return outcomeCase<MappingFailure>(kind); }
MappingFailure withFault(MappingFailure::Kind kind, UPnPFault fault) {
    return outcomeCase(kind, &MappingFailure::fault, std::move(fault));
}
MappingFailure withControl(MappingFailure::Kind kind, UPnPControlError control) {
    return outcomeCase(kind, &MappingFailure::control, std::move(control));
}
MappingFailure withEntry(MappingFailure::Kind kind, PortMappingEntry entry) {
    return outcomeCase(kind, &MappingFailure::entry, std::move(entry));
}
MappingFailure withReadFailure(MappingFailure::Kind kind, UPnPReadFailure read) {
    return outcomeCase(kind, &MappingFailure::readFailure, std::move(read));
}
MappingFailure conflict(std::vector<std::uint16_t> ports) {
    return outcomeCase(MappingFailure::Kind::conflict, &MappingFailure::ports, std::move(ports));
}
MappingFailure notJournaled(UPnPJournalError error) {
    return outcomeCase(MappingFailure::Kind::notJournaled, &MappingFailure::journal, std::move(error));
}

UPnPUncertainty uncertainty(UPnPUncertainty::Kind kind) { return outcomeCase<UPnPUncertainty>(kind); }
UPnPUncertainty unprovable(PortMappingEntry entry) {
    return outcomeCase(UPnPUncertainty::Kind::unprovable, &UPnPUncertainty::entry, std::move(entry));
}

UPnPDeletion deletion(UPnPDeletion::Kind kind, PortMappingEntry entry = {}) {
    return outcomeCase(kind, &UPnPDeletion::entry, std::move(entry));
}

UPnPDeletion notDeleted(UPnPDeletionFailure::Kind kind, UPnPFault fault = {}, UPnPControlError control = {},
                        UPnPReadFailure read = {}) {
    auto result = deletion(UPnPDeletion::Kind::notDeleted);
    // The fields are filled in the struct's order (read, control, fault), which is the reverse of
    // this function's parameters.
    result.failure = UPnPDeletionFailure{kind, std::move(read), std::move(control), std::move(fault)};
    return result;
}

/// Kept (owned before) or lost (absent before): how a renewal ends that did not change the router.
UPnPRenewal renewal(UPnPRenewal::Kind kind, UPnPMappingFailure failure) {
    return outcomeCase(kind, &UPnPRenewal::failure, std::move(failure));
}
/// Kept (owned before) or lost (absent before): how a renewal ends that did not change the router.
UPnPRenewal unchanged(bool wasOwned, UPnPMappingFailure failure) {
    // An entry that was still on the router stays in force, so the renewal is only put off; one
    // that was already missing cannot be kept.
    return renewal(wasOwned ? UPnPRenewal::Kind::deferred : UPnPRenewal::Kind::lost, std::move(failure));
}
UPnPRenewal uncertainRenewal(UPnPUncertainty uncertain) {
    return outcomeCase(UPnPRenewal::Kind::uncertain, &UPnPRenewal::uncertainty, std::move(uncertain));
}
/// How a renewal ends at a read-back that shows the port taken, unprovable or unreadable; nothing otherwise.
std::optional<UPnPRenewal> renewalStoppedBy(const UPnPEntryCheck& found) {
    // A foreign entry settles the matter, as the port now serves someone else. An unreadable one
    // proves no loss, so the renewal is only deferred.
    switch (found.kind) {
    case UPnPEntryCheck::Kind::foreign:
        return renewal(UPnPRenewal::Kind::lost, withEntry(MappingFailure::Kind::taken, found.entry));
    case UPnPEntryCheck::Kind::unknown:
        return renewal(UPnPRenewal::Kind::deferred, withReadFailure(MappingFailure::Kind::checkFailed, found.failure));
    case UPnPEntryCheck::Kind::unprovable:
        return uncertainRenewal(unprovable(found.entry));
    case UPnPEntryCheck::Kind::owned:
    // Both let the renewal go on: adding refreshes an owned entry and installs an absent one
    // again.
    case UPnPEntryCheck::Kind::absent:
        break;
    }
    return std::nullopt;
}
UPnPMappingResult failedMapping(UPnPMappingFailure failure) {
    return outcomeCase(UPnPMappingResult::Kind::failed, &UPnPMappingResult::failure, std::move(failure));
}

}  // namespace

// What came of sending one add request. Unanswered means the router may have acted on it, notSent
// that it cannot have, and accepted only that it agreed, which still has to be read back.
struct UPnPMapper::Added {
    VANTELY_NESTED_ENUM(Kind, refused, notSent, unanswered, accepted)

    Kind kind = Kind::accepted;
    // Filled for refused.
    UPnPFault fault;
    // Filled for notSent and unanswered.
    UPnPControlError error;
};

// The verdict after the read-back, with one payload for each kind. The enumerators must keep the
// order of UPnPMappingResult::Kind, because the mapping coroutine casts one to the other by value.
struct UPnPMapper::Settlement {
    VANTELY_NESTED_ENUM(Kind, mapped, failed, uncertain)

    Kind kind = Kind::failed;
    std::optional<UPnPMapping> mapping;
    UPnPMappingFailure failure;
    UPnPUncertainty uncertainty;
};

// Members are initialised in the order of their declaration, so client_ has to be declared before
// clock_: it copies the clock that clock_ then moves from. The device's texts come from the router
// and are sanitized before they are kept.
UPnPMapper::UPnPMapper(const UPnPGateway& gateway, const ApprovedLink& link, UPnPMappingPolicy policy,
                       runtime::Clock::duration timeout, runtime::Clock clock)
    : policy(policy),
      identity_(gateway.identity),
      client_(HTTPChannel(link, timeout, HTTPResponseLimits::gateway(), clock), gateway.connection.control,
              gateway.connection.serviceType, XMLLimits::gateway()),
      internalClient_(link.internalClient()),
      product_{DisplayText::sanitized(gateway.deviceDescription.root.manufacturer, 48),
               DisplayText::sanitized(gateway.deviceDescription.root.modelName, 48),
               DisplayText::sanitized(gateway.deviceDescription.root.modelNumber, 32)},
      clock_(std::move(clock)) {}

// Two reads, one after the other. A failure of the first raises a read failure, while a failure of
// the second only leaves the external address empty, so a router that hides its address still
// gives a status.
runtime::asio::awaitable<UPnPRouterStatus> UPnPMapper::statusOf(UPnPMapper mapper) {
    auto reading = answered(mapper.client_, UPnPActions::GetStatusInfo{});
    auto connection = co_await std::move(reading);
    if (auto* error = std::get_if<UPnPControlError>(&connection))
        raiseError(readFailure(UPnPReadFailure::Kind::control, {}, *error));
    if (auto* fault = std::get_if<UPnPFault>(&connection))
        raiseError(readFailure(UPnPReadFailure::Kind::fault, *fault));
    auto addressing = answered(mapper.client_, UPnPActions::GetExternalIPAddress{});
    auto address = co_await std::move(addressing);
    UPnPRouterStatus status{std::get<0>(std::move(connection)), std::nullopt};
    if (address.index() == 0) status.externalAddress = std::get<0>(std::move(address));
    co_return status;
}

// Asks the router for the entry at the record's port and transport and judges whose it is. Control
// errors and faults come back as a kind of check instead of being thrown, so callers can switch
// over the result.
runtime::asio::awaitable<UPnPEntryCheck> UPnPMapper::checked(UPnPMapper mapper, UPnPMappingRecord record) {
    // A record made for another router is not looked up here, as an entry at the same port would
    // say nothing about it.
    if (!mapper.serves(record))
        co_return UPnPEntryCheck{UPnPEntryCheck::Kind::unknown, {}, readFailure(UPnPReadFailure::Kind::wrongRouter)};
    UPnPActions::GetSpecificPortMappingEntry reading{{std::nullopt, record.externalPort, record.transport}};
    auto asking = answered(mapper.client_, std::move(reading));
    auto answer = co_await std::move(asking);
    if (auto* error = std::get_if<UPnPControlError>(&answer))
        co_return UPnPEntryCheck{
            UPnPEntryCheck::Kind::unknown, {}, readFailure(UPnPReadFailure::Kind::control, {}, *error)};
    if (auto* fault = std::get_if<UPnPFault>(&answer)) {
        // Only these two codes prove that the port has no entry. Another fault must stay unknown,
        // or a caller would take a mapping that still exists for a missing one.
        if (hasCode(*fault, {UPnPErrorCode::noSuchEntryInArray, UPnPErrorCode::portMappingNotFound}))
            co_return UPnPEntryCheck{UPnPEntryCheck::Kind::absent, {}, {}};
        co_return UPnPEntryCheck{UPnPEntryCheck::Kind::unknown, {}, readFailure(UPnPReadFailure::Kind::fault, *fault)};
    }
    co_return record.check(std::get<0>(answer));
}

// Sends one add built from the record alone, so what was journaled is what the router is asked
// for. It reads nothing back; the caller does that for accepted and unanswered.
runtime::asio::awaitable<UPnPMapper::Added> UPnPMapper::added(UPnPMapper mapper, UPnPMappingRecord record) {
    UPnPActions::AddPortMapping adding;
    adding.externalPort = record.externalPort;
    adding.transport = record.transport;
    adding.internalPort = record.internalPort;
    adding.internalClient = record.internalClient;
    adding.description = record.mappingDescription();
    adding.leaseDuration = record.requestedLease;
    auto sending = answered(mapper.client_, std::move(adding));
    auto answer = co_await std::move(sending);
    if (auto* fault = std::get_if<UPnPFault>(&answer)) co_return Added{Added::Kind::refused, *fault, {}};
    // The flag splits failures in two: if the request may have arrived, an entry may exist and
    // needs a read-back; if not, the router is unchanged and the caller can stop at once.
    if (auto* error = std::get_if<UPnPControlError>(&answer))
        co_return Added{error->requestMayHaveArrived() ? Added::Kind::unanswered : Added::Kind::notSent, {}, *error};
    co_return Added{};
}

// Decides by reading the entry back what an add led to. The error is set when the add got no
// answer; it does not change how a found entry is judged, only how an absent or unreadable one is
// reported.
runtime::asio::awaitable<UPnPMapper::Settlement> UPnPMapper::settled(UPnPMapper mapper, UPnPMappingRecord record,
                                                                     std::optional<UPnPControlError> error) {
    using Kind = UPnPMappingFailure::Kind;
    auto reading = checked(mapper, record);
    UPnPEntryCheck found = co_await std::move(reading);
    switch (found.kind) {
    case UPnPEntryCheck::Kind::owned:
        if (mapper.acceptable(found.entry)) {
            // The lease is the one the router's entry shows, not the one requested, and is timed
            // from now. The external address is left for the caller to fill in.
            UPnPMapping mapping{record, found.entry.leaseDuration, mapper.clock_.now(), std::nullopt};
            co_return Settlement{Settlement::Kind::mapped, std::move(mapping), {}, {}};
        } else {
            // The entry is ours but its terms are not acceptable, so it is taken off again rather
            // than left behind on the router.
            auto cleaning = removed(mapper, record);
            UPnPDeletion cleanup = co_await std::move(cleaning);
            // Either kind means that nothing of ours remains, so the outcome is a plain failure
            // and not an uncertain one.
            if (cleanup.kind == UPnPDeletion::Kind::deleted || cleanup.kind == UPnPDeletion::Kind::alreadyAbsent)
                co_return Settlement{Settlement::Kind::failed, {}, withEntry(Kind::unacceptableGrant, found.entry), {}};
            // The unwanted entry may still be there, so the result carries both the entry and the
            // way its deletion ended.
            auto uncertain = uncertainty(UPnPUncertainty::Kind::cleanupFailed);
            uncertain.entry = found.entry;
            uncertain.deletion = std::move(cleanup);
            co_return Settlement{Settlement::Kind::uncertain, {}, {}, std::move(uncertain)};
        }
    case UPnPEntryCheck::Kind::foreign:
        co_return Settlement{Settlement::Kind::failed, {}, withEntry(Kind::taken, found.entry), {}};
    // With an error the add may never have reached the router; without one the router accepted the
    // add but shows no entry.
    case UPnPEntryCheck::Kind::absent:
        co_return Settlement{Settlement::Kind::failed,
                             {},
                             error ? withControl(Kind::unanswered, *error) : mappingFailure(Kind::notInstalled),
                             {}};
    case UPnPEntryCheck::Kind::unprovable:
        co_return Settlement{Settlement::Kind::uncertain, {}, {}, unprovable(found.entry)};
    case UPnPEntryCheck::Kind::unknown:
        break;
    }
    // The entry could not be read. If the add had no answer either, nothing is known of the
    // request; otherwise the router accepted it and only the confirmation is lacking.
    auto uncertain = uncertainty(error ? UPnPUncertainty::Kind::noAnswer : UPnPUncertainty::Kind::readBackFailed);
    uncertain.control = error.value_or(UPnPControlError{});
    uncertain.readBack = found.failure;
    co_return Settlement{Settlement::Kind::uncertain, {}, {}, std::move(uncertain)};
}

// Tries the request's external ports in order until one add is settled or a refusal rules out
// going on. The status is read first, so a router that is offline or unreadable is not asked for a
// mapping and nothing is journaled.
runtime::asio::awaitable<UPnPMappingResult> UPnPMapper::mapped(UPnPMapper mapper, UPnPMappingRequest request,
                                                               UPnPMappingJournal journal) {
    using Kind = UPnPMappingFailure::Kind;
    std::optional<UPnPRouterStatus> status;
    std::optional<UPnPReadFailure> unreadable;
    try {
        auto reading = statusOf(mapper);
        status = co_await std::move(reading);
    } catch (const UPnPStatusFailure& failure) {
        unreadable = failure.error();
    }
    if (unreadable) co_return failedMapping(withReadFailure(Kind::statusUnavailable, *unreadable));
    if (!status->connection.isConnected()) {
        co_return failedMapping(
            outcomeCase(Kind::notConnected, &MappingFailure::connectionStatus, status->connection.connectionStatus));
    }

    std::uint32_t lease = mapper.policy.lease;
    std::vector<std::uint16_t> candidates = request.externalPorts();
    std::vector<std::uint16_t> conflicting;
    std::size_t index = 0;
    bool samePortSwitched = false;
    // Without a port to try, the result is a conflict with an empty list; this also keeps the
    // indexing in the loop valid.
    if (candidates.empty()) co_return failedMapping(conflict({}));
    // Each pass sends at most one add, and a retry has to change the port or the lease, so the
    // loop ends. For example, with ports 5000 and 5001, internal port 80 and lease 3600: 5000
    // conflicts, 5001 is refused because the ports must be equal, 80 is refused because leases
    // must be permanent, and the fourth pass asks for 80 with lease 0.
    for (;;) {
        UPnPMappingRecord record{mapper.identity_,
                                 candidates[index],
                                 request.transport,
                                 mapper.internalClient_,
                                 request.internalPort,
                                 request.marker,
                                 lease};
        // Written anew for each attempt, as port and lease may differ from the last. If the
        // process ends after the add, the journal already names the entry it may have left behind.
        auto journaling = journal(record);
        auto writing = journalFailure(std::move(journaling));
        std::optional<UPnPJournalError> unjournaled = co_await std::move(writing);
        if (unjournaled) co_return failedMapping(notJournaled(*unjournaled));

        auto adding = added(mapper, record);
        Added add = co_await std::move(adding);
        if (add.kind == Added::Kind::notSent) {
            // An argument error means the request could not even be encoded, so the request is at
            // fault and not the connection.
            if (add.error.kind != UPnPControlError::Kind::argument)
                co_return failedMapping(withControl(Kind::unreachable, add.error));
            co_return failedMapping(outcomeCase(Kind::invalidRequest, &MappingFailure::argument, add.error.argument));
        }
        if (add.kind == Added::Kind::refused) {
            auto code = add.fault.code();
            if (code == UPnPErrorCode::actionNotAuthorized)
                co_return failedMapping(withFault(Kind::permissionDenied, add.fault));
            if (code == UPnPErrorCode::conflictInMappingEntry || code == UPnPErrorCode::conflictWithOtherMechanisms) {
                conflicting.push_back(candidates[index]);
                // Moves on to the next port; after the last one, the failure lists the ports that
                // conflicted, including those from before a switch to the internal port.
                if (++index == candidates.size()) co_return failedMapping(conflict(std::move(conflicting)));
                continue;
            }
            if (code == UPnPErrorCode::samePortValuesRequired) {
                // A second refusal of this kind, or one for a port that already equals the
                // internal port, leaves nothing to change, so it ends the attempt instead of
                // looping.
                if (samePortSwitched || candidates[index] == request.internalPort)
                    co_return failedMapping(withFault(Kind::routerFault, add.fault));
                // The internal port becomes the one candidate left, so a conflict on it ends the
                // search.
                candidates = {request.internalPort};
                index = 0;
                samePortSwitched = true;
                continue;
            }
            if (code == UPnPErrorCode::onlyPermanentLeasesSupported) {
                // A lease of 0 is the permanent one: if it was already asked for, repeating it
                // would loop, and if the policy forbids it, the mapping fails.
                if (!mapper.policy.allowsPermanentLease || lease == 0)
                    co_return failedMapping(mappingFailure(Kind::onlyPermanentLeases));
                lease = 0;
                continue;
            }
            co_return failedMapping(withFault(Kind::routerFault, add.fault));
        }

        std::optional<UPnPControlError> error;
        // Accepted leaves this empty, which is how the read-back step tells the two cases apart.
        if (add.kind == Added::Kind::unanswered) error = add.error;
        auto settling = settled(mapper, record, error);
        Settlement settlement = co_await std::move(settling);
        UPnPMappingResult result;
        // Relies on both enumerations listing mapped, failed and uncertain in the same order.
        result.kind = static_cast<UPnPMappingResult::Kind>(settlement.kind);
        switch (settlement.kind) {
        case Settlement::Kind::mapped:
            result.mapping = std::move(settlement.mapping);
            // Taken from the status read at the start, and empty if the router did not give its
            // address.
            result.mapping->externalAddress = status->externalAddress;
            break;
        case Settlement::Kind::failed:
            result.failure = std::move(settlement.failure);
            break;
        case Settlement::Kind::uncertain:
            // The caller gets the record as well, since it needs it to check or delete an entry
            // that may exist.
            result.record = std::move(record);
            result.uncertainty = std::move(settlement.uncertainty);
            break;
        }
        co_return result;
    }
}

// Reads the entry, journals, adds the same record again and settles the result. Until an add may
// have arrived, an early end reports deferred if the entry was ours and lost if it was absent.
runtime::asio::awaitable<UPnPRenewal> UPnPMapper::renewed(UPnPMapper mapper, UPnPMapping mapping,
                                                          UPnPRenewalJournal journal) {
    using Kind = UPnPMappingFailure::Kind;
    // Refers to the coroutine's own copy of the mapping, so it stays valid across suspensions.
    const UPnPMappingRecord& record = mapping.record;
    // The record must also point at this host's present address; otherwise the renewal would
    // extend a mapping to another one.
    if (!mapper.serves(record) || record.internalClient != mapper.internalClient_)
        co_return renewal(UPnPRenewal::Kind::deferred, mappingFailure(Kind::wrongRouter));

    auto reading = checked(mapper, record);
    UPnPEntryCheck before = co_await std::move(reading);
    if (auto stopped = renewalStoppedBy(before)) co_return *stopped;
    bool wasOwned = before.kind == UPnPEntryCheck::Kind::owned;

    auto journaling = journal();
    auto writing = journalFailure(std::move(journaling));
    std::optional<UPnPJournalError> unjournaled = co_await std::move(writing);
    if (unjournaled) co_return unchanged(wasOwned, notJournaled(*unjournaled));

    auto adding = added(mapper, record);
    Added add = co_await std::move(adding);
    if (add.kind == Added::Kind::notSent) co_return unchanged(wasOwned, withControl(Kind::unreachable, add.error));
    if (add.kind == Added::Kind::refused) {
        auto code = add.fault.code();
        if (code == UPnPErrorCode::actionNotAuthorized)
            co_return unchanged(wasOwned, withFault(Kind::permissionDenied, add.fault));
        if (code == UPnPErrorCode::onlyPermanentLeasesSupported)
            co_return unchanged(wasOwned, mappingFailure(Kind::onlyPermanentLeases));
        if (code != UPnPErrorCode::conflictInMappingEntry && code != UPnPErrorCode::conflictWithOtherMechanisms)
            co_return unchanged(wasOwned, withFault(Kind::routerFault, add.fault));
        // A conflict may mean that another host took the port or that the router will not
        // overwrite our own entry, so a second read decides between them.
        auto rereading = checked(mapper, record);
        UPnPEntryCheck after = co_await std::move(rereading);
        if (after.kind == UPnPEntryCheck::Kind::owned)
            co_return renewal(UPnPRenewal::Kind::deferred, withFault(Kind::routerFault, add.fault));
        if (after.kind == UPnPEntryCheck::Kind::absent)
            co_return renewal(UPnPRenewal::Kind::lost, conflict({record.externalPort}));
        // Owned and absent have returned above, and for the three kinds left the helper gives a
        // value, so the dereference holds.
        co_return *renewalStoppedBy(after);
    }

    std::optional<UPnPControlError> error;
    if (add.kind == Added::Kind::unanswered) error = add.error;
    auto settling = settled(mapper, record, error);
    Settlement settlement = co_await std::move(settling);
    switch (settlement.kind) {
    case Settlement::Kind::mapped: {
        UPnPRenewal result;
        result.kind = UPnPRenewal::Kind::renewed;
        result.mapping = std::move(settlement.mapping);
        // Carried over from the old mapping, because a renewal does not read the router's status.
        result.mapping->externalAddress = mapping.externalAddress;
        co_return result;
    }
    // The failures that settling reports all leave no entry of ours on the router, so the mapping
    // is lost and not just deferred.
    case Settlement::Kind::failed:
        co_return renewal(UPnPRenewal::Kind::lost, std::move(settlement.failure));
    case Settlement::Kind::uncertain:
        break;
    }
    co_return uncertainRenewal(std::move(settlement.uncertainty));
}

// Deletes the record's entry only after a read shows it is ours, because the delete request names
// just a port and transport and would remove whatever is there. Settling calls this to clean up;
// it relies on the check alone and does not call back into settling.
runtime::asio::awaitable<UPnPDeletion> UPnPMapper::removed(UPnPMapper mapper, UPnPMappingRecord record) {
    using DeletionKind = UPnPDeletionFailure::Kind;
    if (!mapper.serves(record)) co_return deletion(UPnPDeletion::Kind::wrongRouter);
    auto reading = checked(mapper, record);
    UPnPEntryCheck before = co_await std::move(reading);
    switch (before.kind) {
    case UPnPEntryCheck::Kind::foreign:
        co_return deletion(UPnPDeletion::Kind::notOwned, before.entry);
    case UPnPEntryCheck::Kind::unprovable:
        co_return deletion(UPnPDeletion::Kind::unprovable, before.entry);
    case UPnPEntryCheck::Kind::absent:
        co_return deletion(UPnPDeletion::Kind::alreadyAbsent);
    case UPnPEntryCheck::Kind::unknown:
        co_return notDeleted(DeletionKind::checkFailed, {}, {}, before.failure);
    case UPnPEntryCheck::Kind::owned:
        break;
    }

    UPnPActions::DeletePortMapping deleting{{std::nullopt, record.externalPort, record.transport}};
    auto sending = answered(mapper.client_, std::move(deleting));
    auto answer = co_await std::move(sending);
    std::optional<UPnPControlError> error;
    if (auto* fault = std::get_if<UPnPFault>(&answer)) {
        if (fault->code() == UPnPErrorCode::actionNotAuthorized)
            co_return notDeleted(DeletionKind::permissionDenied, *fault);
        // The entry vanished between the check and the delete, which leaves the router as the
        // caller wanted it.
        if (hasCode(*fault, {UPnPErrorCode::noSuchEntryInArray, UPnPErrorCode::portMappingNotFound}))
            co_return deletion(UPnPDeletion::Kind::alreadyAbsent);
        co_return notDeleted(DeletionKind::routerFault, *fault);
    }
    if (auto* failed = std::get_if<UPnPControlError>(&answer)) {
        // The request cannot have arrived, so the entry stands and a second read would add
        // nothing.
        if (!failed->requestMayHaveArrived()) co_return notDeleted(DeletionKind::unreachable, {}, *failed);
        error = *failed;
    }

    auto rereading = checked(mapper, record);
    UPnPEntryCheck after = co_await std::move(rereading);
    switch (after.kind) {
    case UPnPEntryCheck::Kind::owned:
        // The entry is still ours: either the delete got no answer, or the router confirmed it and
        // kept the entry anyway.
        co_return error ? notDeleted(DeletionKind::unanswered, {}, *error) : notDeleted(DeletionKind::keptByRouter);
    case UPnPEntryCheck::Kind::unprovable:
        // An entry with the same internal address and port may still be ours, so it stays
        // unprovable. One that leads elsewhere shows that ours is gone.
        if (after.entry.internalAddress() == record.internalClient && after.entry.internalPort == record.internalPort)
            co_return deletion(UPnPDeletion::Kind::unprovable, after.entry);
        break;
    case UPnPEntryCheck::Kind::unknown:
        // Without an answer to the delete or a readable entry, the outcome is open. If the router
        // did confirm the delete, that confirmation stands even though the read failed.
        if (error) {
            auto uncertain = deletion(UPnPDeletion::Kind::uncertain);
            uncertain.control = *error;
            uncertain.readBack = after.failure;
            co_return uncertain;
        }
        break;
    // Somebody else's entry at the port, or none, means that ours has gone.
    case UPnPEntryCheck::Kind::foreign:
    case UPnPEntryCheck::Kind::absent:
        break;
    }
    co_return deletion(UPnPDeletion::Kind::deleted);
}

}  // namespace vantely
