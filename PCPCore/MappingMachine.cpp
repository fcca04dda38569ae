/*
 * Moves one port mapping through its phases in response to router replies, elapsed deadlines and
 * changes in the server's availability. `serverReady` sends the first request; after that `tick`
 * acts on due deadlines and `receive` on replies, handing those that settle a create or renewal to
 * `apply`. A transition assigns a new value to `phase_`, so a pointer or reference into the old
 * phase must not be used after it. Two fields outlive the phases: `routerMayHoldMapping_` decides
 * whether a release has to send a deletion, and `lastGrant_` decides which port a new create asks
 * for and whether a grant counts as a change.
 */
#include "PCPCore/MappingMachine.hpp"

#include <algorithm>
#include <cmath>

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Instant = MappingMachine::Instant;

/// Renewals of one grant go out at least this far apart.
constexpr auto renewalSpacing = 4s;

/// The earlier of the router's expiry and the longest the client trusts a grant.
Instant lapseOf(const MappingGrant& grant, const PCPConfiguration& configuration) {
    // With a lifetime of 86400 s and a configured maximum of 3600 s, the grant lapses here 3600 s
    // after `grantedAt`, though the router would keep it longer.
    return std::min(grant.grantedAt + configuration.maximumLifetime(), grant.expiresAt);
}

// The all-zeros address in the client's own family, which in a PCP request means no preference for
// an external address.
InternetAddress unspecifiedLike(const InternetAddress& address) {
    return address.family() == AddressFamily::ipv4 ? InternetAddress::anyIPv4 : InternetAddress::anyIPv6;
}

// `attempt` counts from 1 and names the request going out now; the result is when to stop waiting
// for its answer.
Instant sendDue(int attempt, const MappingContext& context, RandomGenerator& random) {
    return context.now + context.configuration.retransmission(context.wire).delay(attempt, random);
}

MappingEvent failedEvent(const MappingFailure& failure, bool routerMayHoldMapping) {
    return {MappingEvent::Failed{failure, routerMayHoldMapping}};
}

// Lifetime and instants are left out, so a plain renewal on the same address and port is not taken
// for a change.
bool sameEndpoint(const MappingGrant& a, const MappingGrant& b) {
    return a.externalAddress == b.externalAddress && a.externalPort == b.externalPort;
}

}  // namespace

MappingMachine::MappingMachine(DesiredMapping desired) : desired_(desired) {}

// The flag has to be set by hand, because no create of this machine sets it. Without it a lost
// server would end the deletion as `NotCreated` instead of `Unconfirmed`.
MappingMachine MappingMachine::leftover(DesiredMapping desired) {
    MappingMachine machine(desired);
    machine.phase_ = {MappingPhase::WaitingForServer{true, std::nullopt}};
    machine.routerMayHoldMapping_ = true;
    return machine;
}

std::optional<MappingStatus> MappingMachine::status() const {
    return std::visit(
        [](const auto& phase) -> std::optional<MappingStatus> {
            using Phase = std::decay_t<decltype(phase)>;
            // The last branch is reached by `Deleted`. A phase type added without a branch of its
            // own would also show no status, with no compile error.
            if constexpr (std::is_same_v<Phase, MappingPhase::WaitingForServer>)
                return MappingStatus{MappingStatus::WaitingForServer{}};
            else if constexpr (std::is_same_v<Phase, MappingPhase::Requesting>)
                return MappingStatus{MappingStatus::Requesting{}};
            else if constexpr (std::is_same_v<Phase, MappingPhase::Active>)
                return MappingStatus{MappingStatus::Active{phase.grant}};
            else if constexpr (std::is_same_v<Phase, MappingPhase::Renewing>)
                return MappingStatus{MappingStatus::Renewing{phase.grant}};
            else if constexpr (std::is_same_v<Phase, MappingPhase::BackingOff>)
                return MappingStatus{MappingStatus::BackingOff{phase.until, phase.grant}};
            else if constexpr (std::is_same_v<Phase, MappingPhase::Unconfirmed>)
                return MappingStatus{MappingStatus::Unconfirmed{}};
            else if constexpr (std::is_same_v<Phase, MappingPhase::Failed>)
                return MappingStatus{MappingStatus::Failed{phase.failure}};
            else if constexpr (std::is_same_v<Phase, MappingPhase::Deleting>)
                return MappingStatus{MappingStatus::Deleting{}};
            else
                return std::nullopt;
        },
        phase_.value);
}

std::optional<Instant> MappingMachine::deadline() const {
    return std::visit(
        [](const auto& phase) -> std::optional<Instant> {
            using Phase = std::decay_t<decltype(phase)>;
            // This deadline belongs to `expireWaiting`: `tick` does nothing in this phase, even
            // once it is due. The `nextSendAt` branch below covers every phase that waits for an
            // answer, and phases without a timer fall through to none.
            if constexpr (std::is_same_v<Phase, MappingPhase::WaitingForServer>)
                return phase.lapsesAt;
            else if constexpr (requires { phase.nextSendAt; })
                return phase.nextSendAt;
            else if constexpr (std::is_same_v<Phase, MappingPhase::Active>)
                return phase.renewAt;
            else if constexpr (std::is_same_v<Phase, MappingPhase::BackingOff>)
                return phase.until;
            else
                return std::nullopt;
        },
        phase_.value);
}

Outgoing MappingMachine::request(std::uint32_t lifetime, std::uint16_t suggestedPort,
                                 std::optional<InternetAddress> suggestedAddress, Outgoing::Purpose purpose,
                                 const MappingContext& context) const {
    // No PCP version means NAT-PMP, whose map request has no room for a nonce or a suggested
    // address, so `suggestedAddress` is dropped.
    auto version = context.wire.pcpVersion();
    if (!version)
        return {
            {NATPMPRequest{NATPMPRequest::Map{desired_.transport(), desired_.internalPort(), suggestedPort, lifetime}}},
            purpose};
    // The nonce comes from `desired_`, so creates, renewals and deletions of one mapping all carry
    // the same one. A version 2 server matches on it and would refuse a renewal or deletion with
    // another.
    PCPMapRequest map{*version,
                      lifetime,
                      context.clientAddress,
                      *version == PCPVersion::v2 ? desired_.nonce() : PCPNonce::none,
                      desired_.transport(),
                      desired_.internalPort(),
                      suggestedPort,
                      suggestedAddress.value_or(unspecifiedLike(context.clientAddress)),
                      {}};
    return {{std::move(map)}, purpose};
}

Outgoing MappingMachine::createRequest(const MappingContext& context) const {
    // A new create asks for the port of the last grant, if there was one.
    auto port = lastGrant_ ? lastGrant_->externalPort : desired_.suggestedExternalPort();
    return request(desired_.requestedLifetime(), port, std::nullopt, Outgoing::Create{desired_.id()}, context);
}

// Suggests exactly what the grant holds, so the router can extend the mapping in place rather than
// assign another port.
Outgoing MappingMachine::renewRequest(const MappingGrant& grant, const MappingContext& context) const {
    return request(desired_.requestedLifetime(), grant.externalPort, grant.externalAddress,
                   Outgoing::Renew{desired_.id()}, context);
}

// Lifetime 0 is what makes a map request a deletion in both protocols; the suggested port is 0
// with it.
Outgoing MappingMachine::deleteRequest(const MappingContext& context) const {
    return request(0, 0, std::nullopt, Outgoing::Delete{desired_.id()}, context);
}

// The flag is raised as soon as the request is handed out, not when it is answered: the router may
// create the mapping and its answer be lost. From then on a release sends a deletion.
Outgoing MappingMachine::startCreate(const MappingContext& context, RandomGenerator& random) {
    phase_ = {MappingPhase::Requesting{1, sendDue(1, context, random)}};
    routerMayHoldMapping_ = true;
    return createRequest(context);
}

Outgoing MappingMachine::startDelete(const MappingContext& context, RandomGenerator& random) {
    phase_ = {MappingPhase::Deleting{1, sendDue(1, context, random)}};
    return deleteRequest(context);
}

// `sent` is the number of renewals already sent for this grant. `grant` must not refer into
// `phase_`, which is replaced before `renewRequest` reads it; callers therefore pass a copy.
Outgoing MappingMachine::sendRenewal(const MappingGrant& grant, int sent, const MappingContext& context,
                                     RandomGenerator& random) {
    // The renewal going out is number `sent + 1`, so the next one is `sent + 2`. From `Active`,
    // with `sent` 0, number 1 goes out now and number 2 is scheduled.
    auto nextSendAt = renewalTime(grant, sent + 2, context, random, context.now);
    phase_ = {MappingPhase::Renewing{grant, sent + 1, nextSendAt, context.now}};
    return renewRequest(grant, context);
}

// `lastGrant_` is kept, so the fresh create asks for the lapsed grant's port again.
MappingMachine::Step MappingMachine::expire(const MappingContext& context, RandomGenerator& random) {
    return {startCreate(context, random), MappingEvent{MappingEvent::Expired{}}};
}

// Renewal k falls due once 1 - 1/2^k of the trusted time has passed, plus a jitter below 1/2^(k+2)
// of it. For 3600 s over PCP, the first lands between 1800 and 2250 s and the second between 2700
// and 2925 s; NAT-PMP uses 1800 and 2700 s. The jitter is too small to reach the next renewal's
// base.
MappingMachine::Instant MappingMachine::renewalTime(const MappingGrant& grant, int renewal,
                                                    const MappingContext& context, RandomGenerator& random,
                                                    std::optional<Instant> lastSend) const {
    auto lapse = lapseOf(grant, context.configuration);
    auto trusted = lapse - grant.grantedAt;
    // Capped so that the fraction stays below 1; for a large enough k, 1 - 1/2^k would round to 1
    // in a double.
    int k = std::min(renewal, 30);
    double base = 1 - std::ldexp(1.0, -k);
    // PCP spreads renewals (RFC 6887 section 11.2.1); NAT-PMP renews at exact halves (RFC 6886 section 3.7).
    double jitterLimit = context.wire.isNATPMP() ? 0 : std::ldexp(1.0, -(k + 2));
    double jitter = jitterLimit > 0 ? random.uniform(0, jitterLimit) : 0;
    auto due = grant.grantedAt + scaled(trusted, base + jitter);
    // Near the lapse the halves shrink below the spacing, so the spacing takes over. The final
    // `min` still wins, and a renewal due at the lapse itself makes `tick` expire the grant
    // instead of renewing it.
    if (lastSend) due = std::max(due, *lastSend + renewalSpacing);
    return std::min(due, lapse);
}

// Does nothing outside `WaitingForServer`, so a repeated call cannot restart a request in flight.
// A grant kept through a suspension is asked for with a create, not a renewal.
std::optional<Outgoing> MappingMachine::serverReady(const MappingContext& context, RandomGenerator& random) {
    auto waiting = std::get_if<MappingPhase::WaitingForServer>(&phase_.value);
    if (!waiting) return std::nullopt;
    return waiting->thenDelete ? startDelete(context, random) : startCreate(context, random);
}

MappingEvent MappingMachine::finish(DeletionOutcome outcome) {
    phase_ = {MappingPhase::Deleted{}};
    return {MappingEvent::Deleted{std::move(outcome)}};
}

// The event reports `routerMayHoldMapping_` as it stands, so callers must settle the flag before
// calling.
MappingMachine::Step MappingMachine::fail(MappingFailure failure) {
    phase_ = {MappingPhase::Failed{failure}};
    return {std::nullopt, failedEvent(failure, routerMayHoldMapping_)};
}

// A pending deletion can no longer be carried out, so it ends here with the outcome the flag
// allows. `Failed` and `Deleted` stay silent, which keeps a failure from being reported twice;
// every other phase fails.
std::optional<MappingEvent> MappingMachine::serverLost(const MappingFailure& failure) {
    auto waiting = std::get_if<MappingPhase::WaitingForServer>(&phase_.value);
    if (std::holds_alternative<MappingPhase::Deleting>(phase_.value) || (waiting && waiting->thenDelete)) {
        if (routerMayHoldMapping_) return finish({DeletionOutcome::Unconfirmed{}});
        return finish({DeletionOutcome::NotCreated{}});
    }
    if (std::holds_alternative<MappingPhase::Failed>(phase_.value) ||
        std::holds_alternative<MappingPhase::Deleted>(phase_.value))
        return std::nullopt;
    return fail(failure).event;
}

// `Unconfirmed`, `Failed` and `Deleted` are left alone, so a mapping that was given up is not
// asked for again when the server returns. One already waiting keeps its `lapsesAt`.
void MappingMachine::suspend(const PCPConfiguration& configuration) {
    std::optional<MappingGrant> held;
    if (auto active = std::get_if<MappingPhase::Active>(&phase_.value)) held = active->grant;
    if (auto renewing = std::get_if<MappingPhase::Renewing>(&phase_.value)) held = renewing->grant;
    if (auto backingOff = std::get_if<MappingPhase::BackingOff>(&phase_.value)) held = backingOff->grant;
    bool creating = std::holds_alternative<MappingPhase::Requesting>(phase_.value) ||
                    std::holds_alternative<MappingPhase::BackingOff>(phase_.value);
    // `held` is tested first because `BackingOff` may or may not have a grant. With one, its lapse
    // is carried along so that `expireWaiting` can still report it; without one, there is nothing
    // to expire.
    if (held)
        phase_ = {MappingPhase::WaitingForServer{false, lapseOf(*held, configuration)}};
    else if (creating)
        phase_ = {MappingPhase::WaitingForServer{false, std::nullopt}};
    else if (std::holds_alternative<MappingPhase::Deleting>(phase_.value))
        phase_ = {MappingPhase::WaitingForServer{true, std::nullopt}};
}

void MappingMachine::serverRestarted(const MappingContext& context, RandomGenerator& random) {
    auto active = std::get_if<MappingPhase::Active>(&phase_.value);
    auto renewing = std::get_if<MappingPhase::Renewing>(&phase_.value);
    if (!active && !renewing) return;
    // Spread over the window, so a router that lost its table is not asked by every mapping at once.
    auto target = context.now + scaled(context.configuration.restartRenewalWindow(), random.uniform(0, 1));
    // The minimum only ever moves a renewal earlier. One due in 2 s stays there when the target is
    // 5 s away.
    if (active) active->renewAt = std::min(active->renewAt, target);
    // The spacing is kept even here: with the last renewal sent 1 s ago and a target 2 s away, the
    // next goes out in 3 s.
    if (renewing)
        renewing->nextSendAt = std::min(renewing->nextSendAt, std::max(renewing->lastSentAt + renewalSpacing, target));
}

std::optional<MappingEvent> MappingMachine::externalAddressChanged(const std::optional<InternetAddress>& address) {
    MappingGrant* grant = nullptr;
    if (auto active = std::get_if<MappingPhase::Active>(&phase_.value)) grant = &active->grant;
    if (auto renewing = std::get_if<MappingPhase::Renewing>(&phase_.value)) grant = &renewing->grant;
    // A PCP grant carries its own address.
    if (!grant || !grant->wire.isNATPMP() || grant->externalAddress == address) return std::nullopt;
    grant->externalAddress = address;
    // Kept in step with the phase, or the next renewal's answer would differ from `lastGrant_` and
    // report the same change again.
    lastGrant_ = *grant;
    return MappingEvent{MappingEvent::Changed{*grant}};
}

// A deletion already under way or finished is not started twice. Otherwise the flag comes first:
// with nothing possibly held, the mapping ends at once whatever the server's state. A `Failed` or
// `Unconfirmed` mapping still gets its deletion if the flag is set.
MappingMachine::Step MappingMachine::release(const ServerAvailability& availability, RandomGenerator& random) {
    auto waiting = std::get_if<MappingPhase::WaitingForServer>(&phase_.value);
    if (std::holds_alternative<MappingPhase::Deleted>(phase_.value) ||
        std::holds_alternative<MappingPhase::Deleting>(phase_.value) || (waiting && waiting->thenDelete))
        return {};
    if (!routerMayHoldMapping_) return {std::nullopt, finish({DeletionOutcome::NotCreated{}})};
    if (auto ready = std::get_if<ServerAvailability::Ready>(&availability.value))
        return {startDelete(ready->context, random), std::nullopt};
    if (std::holds_alternative<ServerAvailability::Pending>(availability.value)) {
        phase_ = {MappingPhase::WaitingForServer{true, std::nullopt}};
        return {};
    }
    return {std::nullopt, finish({DeletionOutcome::Unconfirmed{}})};
}

std::optional<MappingEvent> MappingMachine::expireWaiting(Instant now) {
    auto waiting = std::get_if<MappingPhase::WaitingForServer>(&phase_.value);
    if (!waiting || !waiting->lapsesAt || *waiting->lapsesAt > now) return std::nullopt;
    // Cleared so the lapse is reported once; the phase keeps waiting for the server and then no
    // longer has a deadline.
    waiting->lapsesAt.reset();
    return MappingEvent{MappingEvent::Expired{}};
}

// `attempt` is the number of requests already sent. With a maximum of 3, calls with 1 and 2 send
// the second and third, and the call with 3 gives up once the third has gone unanswered.
MappingMachine::Step MappingMachine::retransmit(int attempt, const MappingContext& context, RandomGenerator& random) {
    bool deleting = std::holds_alternative<MappingPhase::Deleting>(phase_.value);
    if (attempt >= context.configuration.retransmission(context.wire).maximumAttempts()) {
        if (deleting) return {std::nullopt, finish({DeletionOutcome::Unconfirmed{}})};
        phase_ = {MappingPhase::Unconfirmed{}};
        return {std::nullopt, MappingEvent{MappingEvent::Unconfirmed{}}};
    }
    auto nextSendAt = sendDue(attempt + 1, context, random);
    if (deleting) {
        phase_ = {MappingPhase::Deleting{attempt + 1, nextSendAt}};
        return {deleteRequest(context), std::nullopt};
    }
    phase_ = {MappingPhase::Requesting{attempt + 1, nextSendAt}};
    return {createRequest(context), std::nullopt};
}

MappingMachine::Step MappingMachine::tick(const MappingContext& context, RandomGenerator& random) {
    auto due = deadline();
    if (!due || *due > context.now) return {};
    // The lapse instant itself counts as lapsed, which matters because renewals and back-offs may
    // be scheduled exactly on it.
    auto lapsed = [&](const MappingGrant& grant) { return context.now >= lapseOf(grant, context.configuration); };
    if (auto requesting = std::get_if<MappingPhase::Requesting>(&phase_.value))
        return retransmit(requesting->attempt, context, random);
    if (auto deleting = std::get_if<MappingPhase::Deleting>(&phase_.value))
        return retransmit(deleting->attempt, context, random);
    // A renewal that comes due after its grant lapsed (the machine slept past
    // it, say) asks for the mapping afresh and says that it lapsed.
    if (auto active = std::get_if<MappingPhase::Active>(&phase_.value)) {
        if (lapsed(active->grant)) return expire(context, random);
        return {sendRenewal(MappingGrant(active->grant), 0, context, random), std::nullopt};
    }
    if (auto renewing = std::get_if<MappingPhase::Renewing>(&phase_.value)) {
        if (lapsed(renewing->grant)) return expire(context, random);
        return {sendRenewal(MappingGrant(renewing->grant), renewing->sent, context, random), std::nullopt};
    }
    if (auto backingOff = std::get_if<MappingPhase::BackingOff>(&phase_.value)) {
        if (!backingOff->grant) return {startCreate(context, random), std::nullopt};
        if (lapsed(*backingOff->grant)) return expire(context, random);
        // The count starts over after a back-off, so the next renewal is scheduled as number 2. If
        // that moment has already passed, the spacing puts it 4 s after this one, or at the lapse
        // if that is sooner.
        return {sendRenewal(MappingGrant(*backingOff->grant), 0, context, random), std::nullopt};
    }
    return {};
}

MappingMachine::Step MappingMachine::receive(const RouterMappingReply& reply, const MappingContext& context,
                                             RandomGenerator& random) {
    // A reply can still arrive with no renewal outstanding, for example a duplicate. A repeat of
    // the held address and port, or a request to wait, leaves the renewal schedule untouched.
    if (auto active = std::get_if<MappingPhase::Active>(&phase_.value)) {
        if (auto refused = std::get_if<RouterMappingReply::Refused>(&reply.outcome)) {
            routerMayHoldMapping_ = true;
            return fail(refused->failure);
        }
        // The router says the mapping is gone although it is still wanted, so it is asked for
        // again at once.
        if (std::holds_alternative<RouterMappingReply::DeletionAccepted>(reply.outcome))
            return {sendRenewal(MappingGrant(active->grant), 0, context, random), std::nullopt};
        bool sameGrant =
            reply.externalAddress == active->grant.externalAddress && reply.externalPort == active->grant.externalPort;
        if (std::holds_alternative<RouterMappingReply::RetryAfter>(reply.outcome) || sameGrant) return {};
        return apply(reply, MappingGrant(active->grant), context, random);
    }
    // Refusals and late grants are ignored here; the deletion is repeated until it is accepted or
    // its attempts run out.
    if (auto deleting = std::get_if<MappingPhase::Deleting>(&phase_.value); deleting) {
        if (!std::holds_alternative<RouterMappingReply::DeletionAccepted>(reply.outcome)) return {};
        if (reply.lifetime == 0) {
            routerMayHoldMapping_ = false;
            return {std::nullopt, finish({DeletionOutcome::Confirmed{}})};
        }
        return {std::nullopt, finish({DeletionOutcome::ExpiresBy{context.now + std::chrono::seconds(reply.lifetime)}})};
    }
    // `Unconfirmed` still takes a late answer, so a slow router can bring the mapping to `Active`
    // after the client gave up. Waiting, failed and deleted mappings ignore replies.
    std::optional<MappingGrant> held;
    if (auto renewing = std::get_if<MappingPhase::Renewing>(&phase_.value))
        held = renewing->grant;
    else if (auto backingOff = std::get_if<MappingPhase::BackingOff>(&phase_.value))
        held = backingOff->grant;
    else if (!std::holds_alternative<MappingPhase::Requesting>(phase_.value) &&
             !std::holds_alternative<MappingPhase::Unconfirmed>(phase_.value))
        return {};
    return apply(reply, held, context, random);
}

MappingMachine::Step MappingMachine::apply(const RouterMappingReply& reply, const std::optional<MappingGrant>& held,
                                           const MappingContext& context, RandomGenerator& random) {
    if (auto retry = std::get_if<RouterMappingReply::RetryAfter>(&reply.outcome)) {
        auto wait = std::min<std::chrono::nanoseconds>(retry->wait, context.configuration.maximumErrorWait());
        auto until = context.now + wait;
        // A held grant must not lapse unnoticed during the wait. Asked to wait 1800 s with 300 s
        // left, the machine wakes after 300 s and asks afresh; the outer `max` keeps the instant
        // from falling before now.
        if (held) until = std::max(std::min(until, lapseOf(*held, context.configuration)), context.now);
        phase_ = {MappingPhase::BackingOff{until, held}};
        return {std::nullopt, MappingEvent{MappingEvent::Retrying{wait}}};
    }
    if (auto refused = std::get_if<RouterMappingReply::Refused>(&reply.outcome)) {
        // Only PCP version 2 ties a mapping to its nonce, so only its refusal proves nothing was made.
        if (!held && context.wire == WireProtocol::pcp(PCPVersion::v2)) routerMayHoldMapping_ = false;
        return fail(refused->failure);
    }
    // A deletion answer does not settle a create or renewal, so the phase and its retransmission
    // timer stay as they are.
    if (!std::holds_alternative<RouterMappingReply::Granted>(reply.outcome)) return {};
    MappingGrant grant{context.wire,   reply.externalAddress, reply.externalPort,
                       reply.lifetime, context.now,           context.now + std::chrono::seconds(reply.lifetime)};
    routerMayHoldMapping_ = true;
    // The router does hold this unwanted mapping, so the flag set above stays true and a later
    // release deletes it. `lastGrant_` is not updated with the rejected port.
    if (desired_.requiresSuggestedPort() && grant.externalPort != desired_.suggestedExternalPort())
        return fail({MappingFailure::SuggestedPortUnavailable{grant}});
    MappingEvent event{MappingEvent::Granted{grant}};
    // Compared with the last grant even if that one has lapsed: regaining port 5000 after an
    // expiry is `Granted`, getting 5001 instead is `Changed`.
    if (lastGrant_ && !sameEndpoint(*lastGrant_, grant)) event = {MappingEvent::Changed{grant}};
    lastGrant_ = grant;
    phase_ = {MappingPhase::Active{grant, renewalTime(grant, 1, context, random, std::nullopt)}};
    return {std::nullopt, event};
}

}  // namespace vantely
