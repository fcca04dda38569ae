/*
 * Drives a mapping state machine by hand, with every instant, reply and random source supplied by
 * the test, and checks the phase, request and event that come out. A large table brings a fresh
 * machine to a known starting point, applies one step to it and compares five results. The later
 * tests follow longer runs: renewal times, back-off, lapses, restarts and deletions. Control goes
 * the same way throughout: a server becoming ready sends the first request, replies go in through
 * receive, and tick is called at the deadline the machine itself reports.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PCPCore/MappingMachine.hpp"

#include "tests/PCPCore/PCPTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::natPMP;
using testing::pcpV1;
using testing::pcpV2;
using testing::Instant;
using testing::clientIPv4;
using testing::externalIPv4;
using testing::SeededRandom;

// Shared by the desired mappings built below, so a test can check that a deletion still carries
// the nonce of the mapping it removes.
const PCPNonce nonce{0x1234, 0x5678};
// Used wherever a test passes no configuration of its own. The expectations below rest on its
// limits: a lifetime is trusted for at most 86400 s and a retry wait is cut to 1800 s.
const auto pool = testing::configuration();

// Asks for 7200 s while the grants below usually give 3600 s, so a request that mixed up the asked
// and the granted lifetime would show. A suggested port of 0 means no preference, and it cannot be
// combined with required, since DesiredMapping refuses that pair.
DesiredMapping desired(std::uint16_t suggested = 0, bool required = false) {
    return DesiredMapping(MappingID(7), TransportProtocol::udp, 5000, suggested, 7200, nonce, required);
}

// The machine is told the time on each call through this context, so a test can jump hours ahead
// without waiting.
MappingContext contextAt(Instant now, WireProtocol wire = pcpV2, const PCPConfiguration& configuration = pool) {
    return {wire, clientIPv4, configuration, now};
}

// The default port 40000 differs from the ports the tests suggest (0 or 4000), which lets them
// tell a port the router chose from one that was asked for.
RouterMappingReply granted(std::uint32_t lifetime = 3600, std::uint16_t port = 40000,
                     std::optional<InternetAddress> address = externalIPv4) {
    return {RouterMappingReply::Granted{}, lifetime, address, port};
}
RouterMappingReply retryAfter(std::chrono::nanoseconds wait) {
    return {RouterMappingReply::RetryAfter{wait}, 0, {}, 0};
}
RouterMappingReply refused(PCPResultCode code = PCPResultCode::notAuthorized) {
    return {RouterMappingReply::Refused{{MappingFailure::Refused{code}}}, 0, {}, 0};
}
// A lifetime of 0 confirms that the mapping is gone. Any other value says the router keeps it that
// much longer, and the machine then ends with a different outcome.
RouterMappingReply deletionAccepted(std::uint32_t lifetime = 0) {
    return {RouterMappingReply::DeletionAccepted{}, lifetime, {}, 0};
}

// The phases by their place in MappingPhase, the requests and events by theirs.
enum Phase { waiting, requesting, active, renewing, backingOff, unconfirmed, failed, deleting, deleted };
// The numbers are places in the purpose variant of Outgoing, so they must follow its order. The
// places below create belong to purposes that no row expects, and -1 stands for a step that sends
// nothing.
enum Request { none = -1, create = 2, renew = 3, remove = 4 };
// Counts up from 0 after quiet, in the order of the MappingEvent cases. A case inserted there
// shifts the numbers, and the table would then compare the wrong events.
enum Event {
    quiet = -1,
    grantedEvent,
    changedEvent,
    retryingEvent,
    failedEvent,
    unconfirmedEvent,
    expiredEvent,
    deletedEvent
};

/// A machine brought to a phase through its own steps, all on PCP version 2
/// (NAT-PMP for `active` on NAT-PMP). Grants are of 3600 s at 10 s.
enum Start {
    waitingToCreate,
    waitingToCreateMayHold,
    waitingWithLapse,
    waitingToDelete,
    requestingFirst,
    requestingLast,
    activeGrant,
    activeNATPMPGrant,
    renewingGrant,
    backingOffWithout,
    backingOffWithGrant,
    unconfirmedCreate,
    failedRefused,
    deletingFirst,
    deletingLast,
    deletedMapping,
};

// Keeps a machine together with the random source its steps draw from. Copying a Subject branches
// the run, which one test uses to try two endings from the same state.
struct Subject {
    MappingMachine machine{desired()};
    SeededRandom random;

    // Reads the deadline again before each tick, because a tick sets the next one. The machine
    // must have a deadline at each round, as the optional is dereferenced unchecked.
    void tickThrough(int ticks) {
        for (int i = 0; i < ticks; ++i) machine.tick(contextAt(*machine.deadline()), random);
    }
};

// Reaches each phase only through public calls, so the hidden state (attempts made, last grant,
// whether the router may hold a mapping) is what a real run would leave. Setting a phase directly
// would miss that state.
Subject make(Start setup) {
    Subject s;
    auto& m = s.machine;
    auto& r = s.random;
    auto ready = [&](WireProtocol wire = pcpV2) { m.serverReady(contextAt(at(0s), wire), r); };
    // Ready at 0 s and granted at 10 s for 3600 s, so each setup built on this lapses at 3610 s.
    auto grant = [&](WireProtocol wire = pcpV2) {
        ready(wire);
        m.receive(granted(), contextAt(at(10s), wire), r);
    };
    // The first request counts as an attempt. With this configuration three ticks after it use up
    // the attempts, which gives the "Last" setups, and a fourth tick gives up, which gives
    // unconfirmedCreate. In backingOffWithGrant the first tick sends a renewal, and the retry
    // reply at 2000 s ends the wait at 2060 s, well before the lapse at 3610 s. deletedMapping
    // releases a machine that never sent anything, so it is deleted at once with nothing left on
    // the router.
    switch (setup) {
    case waitingToCreate: break;
    case waitingToCreateMayHold: ready(); m.suspend(pool); break;
    case waitingWithLapse: grant(); m.suspend(pool); break;
    case waitingToDelete: m = MappingMachine::leftover(desired()); break;
    case requestingFirst: ready(); break;
    case requestingLast: ready(); s.tickThrough(3); break;
    case activeGrant: grant(); break;
    case activeNATPMPGrant: grant(natPMP); break;
    case renewingGrant: grant(); s.tickThrough(1); break;
    case backingOffWithout: ready(); m.receive(retryAfter(60s), contextAt(at(1s)), r); break;
    case backingOffWithGrant: grant(); s.tickThrough(1); m.receive(retryAfter(60s), contextAt(at(2000s)), r); break;
    case unconfirmedCreate: ready(); s.tickThrough(4); break;
    case failedRefused: ready(); m.receive(refused(), contextAt(at(1s)), r); break;
    case deletingFirst: grant(); m.release({ServerAvailability::Ready{contextAt(at(20s))}}, r); break;
    case deletingLast: grant(); m.release({ServerAvailability::Ready{contextAt(at(20s))}}, r); s.tickThrough(3); break;
    case deletedMapping: m.release({ServerAvailability::Unavailable{}}, r); break;
    }
    return s;
}

// The grant at 10 s plus its 3600 s. Replies in the table arrive at 3000 s, before this instant,
// so the grant is still live when they come.
const Instant lapse = at(3610s);

/// One step applied to the machine; returns what it gave.
using StepFunction = std::function<MappingMachine::Step(Subject&)>;

// serverReady returns just a request, so the event half of the step is empty here and the rows
// using it expect quiet. The request is a create, or a deletion if the machine was waiting to
// delete.
StepFunction ready(WireProtocol wire = pcpV2) {
    return [=](Subject& s) {
        return MappingMachine::Step{s.machine.serverReady(contextAt(at(5000s), wire), s.random), {}};
    };
}
// The mirror case of ready: serverLost returns just an event, so these rows expect no request.
StepFunction lost() {
    return [](Subject& s) {
        return MappingMachine::Step{{}, s.machine.serverLost({MappingFailure::ServerUnresponsive{}})};
    };
}
// Builds an empty step, so its rows really test the phase and the flag that remain after the call.
StepFunction suspend() {
    return [](Subject& s) {
        s.machine.suspend(pool);
        return MappingMachine::Step{};
    };
}
// Hands back an empty step as well. A restart moves the next renewal rather than sending one at
// once, and that timing is checked in a test of its own further down.
StepFunction restart() {
    return [](Subject& s) {
        s.machine.serverRestarted(contextAt(at(20s)), s.random);
        return MappingMachine::Step{};
    };
}
// Gives an address other than the granted one. On NAT-PMP this counts as a change to the mapping,
// whereas a PCP grant stays as it was.
StepFunction address() {
    return [](Subject& s) {
        return MappingMachine::Step{{}, s.machine.externalAddressChanged(InternetAddress(203, 0, 113, 5))};
    };
}
// Takes 0 for a ready server, 1 for one still pending and 2 for one that is unavailable. With a
// mapping possibly on the router these lead to a deletion request, to waiting until one can be
// sent, and to deleted without confirmation.
StepFunction releaseWhen(int availability) {
    return [=](Subject& s) {
        auto context = contextAt(at(30s));
        ServerAvailability ready{ServerAvailability::Ready{context}};
        ServerAvailability other{ServerAvailability::Pending{}};
        if (availability == 2) other.value.emplace<ServerAvailability::Unavailable>();
        return s.machine.release(availability == 0 ? ready : other, s.random);
    };
}
// expireWaiting applies while the machine waits for a server, when it has no tick to notice the
// lapse. The rows probe both sides of the limit: the lapse itself expires the grant, one
// nanosecond earlier does not.
StepFunction lapseAt(Instant now) {
    return [=](Subject& s) { return MappingMachine::Step{{}, s.machine.expireWaiting(now)}; };
}
// A tick exactly at the deadline already counts as due. The setup must leave the machine with a
// deadline, so rows for phases without one use tickAt instead.
StepFunction tickAtDeadline() {
    return [](Subject& s) { return s.machine.tick(contextAt(*s.machine.deadline()), s.random); };
}
StepFunction tickAt(Instant now) {
    return [=](Subject& s) { return s.machine.tick(contextAt(now), s.random); };
}
StepFunction reply(RouterMappingReply answer, WireProtocol wire = pcpV2) {
    return [=](Subject& s) { return s.machine.receive(answer, contextAt(at(3000s), wire), s.random); };
}

// Each row is independent, since the machine is built anew for it. Several rows pin down what must
// not happen: a late deletion answer does not disturb a create in progress, a grant does not
// revive a failed, deleting or deleted mapping, and a second release sends no second deletion. An
// active mapping that hears a deletion answer does react, and renews at once to get its mapping
// back.
TEST(MappingMachine, FollowsEveryRowOfItsTransitionTable) {
    const struct {
        const char* label;
        Start setup;
        StepFunction step;
        Phase next;
        Request request;
        Event event;
        // Whether the router may still hold the mapping afterwards. A first create refused on PCP
        // version 2 clears it, but the same refusal on version 1 or NAT-PMP does not, nor does one
        // that arrives while a grant is held. A deletion clears it if the router confirms with
        // lifetime 0; running out of attempts or losing the server leaves it true.
        bool flag;
    } rows[] = {
        {"waiting: ready", waitingToCreate, ready(), requesting, create, quiet, true},
        {"waiting: lost", waitingToCreate, lost(), failed, none, failedEvent, false},
        {"waiting: release, flag false", waitingToCreate, releaseWhen(0), deleted, none, deletedEvent, false},
        {"waiting: release ready, flag true", waitingToCreateMayHold, releaseWhen(0), deleting, remove, quiet, true},
        {"waiting: release pending, flag true", waitingToCreateMayHold, releaseWhen(1), waiting, none, quiet, true},
        {"waiting: release unavailable, flag true", waitingToCreateMayHold, releaseWhen(2), deleted, none, deletedEvent,
         true},
        {"waiting: lapse", waitingWithLapse, lapseAt(lapse), waiting, none, expiredEvent, true},
        {"waiting: before the lapse", waitingWithLapse, lapseAt(lapse - 1ns), waiting, none, quiet, true},
        {"waiting to delete: ready", waitingToDelete, ready(), deleting, remove, quiet, true},
        {"waiting to delete: lost", waitingToDelete, lost(), deleted, none, deletedEvent, true},
        {"waiting to delete: release", waitingToDelete, releaseWhen(0), waiting, none, quiet, true},
        {"requesting: tick below the attempts", requestingFirst, tickAtDeadline(), requesting, create, quiet, true},
        {"requesting: tick at the attempts", requestingLast, tickAtDeadline(), unconfirmed, none, unconfirmedEvent,
         true},
        {"requesting: before its deadline", requestingFirst, tickAt(at(1s)), requesting, none, quiet, true},
        {"requesting: lost", requestingFirst, lost(), failed, none, failedEvent, true},
        {"requesting: suspend", requestingFirst, suspend(), waiting, none, quiet, true},
        {"requesting: release", requestingFirst, releaseWhen(0), deleting, remove, quiet, true},
        {"requesting: retry after", requestingFirst, reply(retryAfter(60s)), backingOff, none, retryingEvent, true},
        {"requesting: refused on v2", requestingFirst, reply(refused()), failed, none, failedEvent, false},
        {"requesting: refused on v1", requestingFirst, reply(refused(), pcpV1), failed, none, failedEvent, true},
        {"requesting: refused on NAT-PMP", requestingFirst,
         reply({RouterMappingReply::Refused{{MappingFailure::RefusedByNATPMP{NATPMPResultCode::notAuthorized}}},
                0, {}, 0},
               natPMP),
         failed, none, failedEvent, true},
        {"requesting: granted", requestingFirst, reply(granted()), active, none, grantedEvent, true},
        {"requesting: deletion accepted", requestingFirst, reply(deletionAccepted()), requesting, none, quiet, true},
        {"active: tick", activeGrant, tickAtDeadline(), renewing, renew, quiet, true},
        {"active: lost", activeGrant, lost(), failed, none, failedEvent, true},
        {"active: suspend", activeGrant, suspend(), waiting, none, quiet, true},
        {"active: restart", activeGrant, restart(), active, none, quiet, true},
        {"active: NAT-PMP address", activeNATPMPGrant, address(), active, none, changedEvent, true},
        {"active: PCP address", activeGrant, address(), active, none, quiet, true},
        {"active: release", activeGrant, releaseWhen(0), deleting, remove, quiet, true},
        {"active: refused", activeGrant, reply(refused()), failed, none, failedEvent, true},
        {"active: retry after", activeGrant, reply(retryAfter(60s)), active, none, quiet, true},
        {"active: granted the same", activeGrant, reply(granted(7200)), active, none, quiet, true},
        {"active: granted another port", activeGrant, reply(granted(3600, 40001)), active, none, changedEvent, true},
        {"active: deletion accepted", activeGrant, reply(deletionAccepted()), renewing, renew, quiet, true},
        {"renewing: tick before the lapse", renewingGrant, tickAtDeadline(), renewing, renew, quiet, true},
        {"renewing: tick at the lapse", renewingGrant, tickAt(lapse), requesting, create, expiredEvent, true},
        {"renewing: lost", renewingGrant, lost(), failed, none, failedEvent, true},
        {"renewing: suspend", renewingGrant, suspend(), waiting, none, quiet, true},
        {"renewing: restart", renewingGrant, restart(), renewing, none, quiet, true},
        {"renewing: release", renewingGrant, releaseWhen(0), deleting, remove, quiet, true},
        {"renewing: retry after", renewingGrant, reply(retryAfter(60s)), backingOff, none, retryingEvent, true},
        {"renewing: refused", renewingGrant, reply(refused()), failed, none, failedEvent, true},
        {"renewing: granted", renewingGrant, reply(granted()), active, none, grantedEvent, true},
        {"renewing: deletion accepted", renewingGrant, reply(deletionAccepted()), renewing, none, quiet, true},
        {"backing off: tick", backingOffWithout, tickAtDeadline(), requesting, create, quiet, true},
        {"backing off: lost", backingOffWithout, lost(), failed, none, failedEvent, true},
        {"backing off: suspend", backingOffWithout, suspend(), waiting, none, quiet, true},
        {"backing off: release", backingOffWithout, releaseWhen(0), deleting, remove, quiet, true},
        {"backing off: granted", backingOffWithout, reply(granted()), active, none, grantedEvent, true},
        {"backing off: refused on v2", backingOffWithout, reply(refused()), failed, none, failedEvent, false},
        {"backing off with a grant: tick", backingOffWithGrant, tickAtDeadline(), renewing, renew, quiet, true},
        {"backing off with a grant: tick at the lapse", backingOffWithGrant, tickAt(lapse), requesting, create,
         expiredEvent, true},
        {"backing off with a grant: lost", backingOffWithGrant, lost(), failed, none, failedEvent, true},
        {"backing off with a grant: suspend", backingOffWithGrant, suspend(), waiting, none, quiet, true},
        {"backing off with a grant: release", backingOffWithGrant, releaseWhen(0), deleting, remove, quiet, true},
        {"backing off with a grant: refused", backingOffWithGrant, reply(refused()), failed, none, failedEvent, true},
        {"unconfirmed: lost", unconfirmedCreate, lost(), failed, none, failedEvent, true},
        {"unconfirmed: release", unconfirmedCreate, releaseWhen(0), deleting, remove, quiet, true},
        {"unconfirmed: granted", unconfirmedCreate, reply(granted()), active, none, grantedEvent, true},
        {"unconfirmed: tick", unconfirmedCreate, tickAt(at(90000s)), unconfirmed, none, quiet, true},
        {"failed: release", failedRefused, releaseWhen(0), deleted, none, deletedEvent, false},
        {"failed: lost", failedRefused, lost(), failed, none, quiet, false},
        {"failed: granted", failedRefused, reply(granted()), failed, none, quiet, false},
        {"deleting: tick below the attempts", deletingFirst, tickAtDeadline(), deleting, remove, quiet, true},
        {"deleting: tick at the attempts", deletingLast, tickAtDeadline(), deleted, none, deletedEvent, true},
        {"deleting: lost", deletingFirst, lost(), deleted, none, deletedEvent, true},
        {"deleting: suspend", deletingFirst, suspend(), waiting, none, quiet, true},
        {"deleting: release", deletingFirst, releaseWhen(0), deleting, none, quiet, true},
        {"deleting: confirmed", deletingFirst, reply(deletionAccepted()), deleted, none, deletedEvent, false},
        {"deleting: accepted with a lifetime", deletingFirst, reply(deletionAccepted(30)), deleted, none, deletedEvent,
         true},
        {"deleting: granted", deletingFirst, reply(granted()), deleting, none, quiet, true},
        {"deleted: ready", deletedMapping, ready(), deleted, none, quiet, false},
        {"deleted: release", deletedMapping, releaseWhen(0), deleted, none, quiet, false},
        {"deleted: granted", deletedMapping, reply(granted()), deleted, none, quiet, false},
    };
    for (const auto& row : rows) {
        auto subject = make(row.setup);
        auto step = row.step(subject);
        // Variant places are compared as plain integers, with -1 for an empty optional, so that
        // one comparison covers both "nothing came" and "the wrong case came". The label names the
        // row in the failure text.
        EXPECT_EQ(static_cast<int>(subject.machine.phase().value.index()), row.next) << row.label;
        EXPECT_EQ(step.outgoing ? static_cast<int>(step.outgoing->purpose.index()) : -1, row.request) << row.label;
        EXPECT_EQ(step.event ? static_cast<int>(step.event->value.index()) : -1, row.event) << row.label;
        EXPECT_EQ(subject.machine.routerMayHoldMapping(), row.flag) << row.label;
        // A status exists in each phase but deleted. A failed mapping still reports one until it
        // is released.
        EXPECT_EQ(subject.machine.status().has_value(), row.next != deleted) << row.label;
    }
}

/// The instants of the renewals of a grant nothing answers, up to its lapse.
std::vector<Instant> unansweredRenewals(MappingMachine& machine, WireProtocol wire, SeededRandom& random,
                                        Instant lapseAt) {
    std::vector<Instant> sent;
    // Stops before the lapse and leaves that tick to the caller, which wants to inspect the
    // expiry. Nothing is ever received here, so each tick must move the deadline forward or the
    // loop would not end.
    while (auto deadline = machine.deadline()) {
        if (*deadline >= lapseAt) break;
        auto step = machine.tick(contextAt(*deadline, wire), random);
        if (step.outgoing) sent.push_back(*deadline);
    }
    return sent;
}

// NAT-PMP renewals have no random spread: each comes at half of the time left. With 3600 s that is
// 1800 s, then 900 s more (2700 s), 450 s more (3150 s) and 225 s more (3375 s).
TEST(MappingMachine, RenewsANATPMPGrantAtExactHalves) {
    SeededRandom random;
    MappingMachine machine(desired(4000));
    machine.serverReady(contextAt(at(0s), natPMP), random);
    auto t = at(10s);
    auto step = machine.receive(granted(3600), contextAt(t, natPMP), random);
    ASSERT_TRUE(step.event);
    auto grant = std::get<MappingEvent::Granted>(step.event->value).grant;
    EXPECT_EQ(grant.expiresAt, t + 3600s);
    EXPECT_EQ(machine.deadline(), t + 1800s);
    auto sent = unansweredRenewals(machine, natPMP, random, t + 3600s);
    // Also guards the slice of four below, which would read past the end of a shorter list.
    ASSERT_GE(sent.size(), 6u);
    const std::vector<Instant> first{t + 1800s, t + 2700s, t + 3150s, t + 3375s};
    EXPECT_EQ(std::vector<Instant>(sent.begin(), sent.begin() + 4), first);
    // From 3375 s on, halving gives gaps of 112.5, 56.25, about 28, 14 and 7 s, and the next would
    // be about 3.5 s. The floor of 4 s takes over there and keeps the last renewals from crowding
    // together.
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i] - sent[i - 1], 4s);
    EXPECT_LE(sent.back(), t + 3600s);
    auto expiry = machine.tick(contextAt(t + 3600s, natPMP), random);
    EXPECT_EQ(expiry.event, MappingEvent{MappingEvent::Expired{}});
    ASSERT_TRUE(expiry.outgoing);
    // After the lapse the create suggests 40000, the port last granted, rather than the 4000 first
    // wished for, and asks again for the full 7200 s.
    EXPECT_EQ(expiry.outgoing->message,
              (PCPOutgoing{NATPMPRequest{NATPMPRequest::Map{TransportProtocol::udp, 5000, 40000, 7200}}}));
}

TEST(MappingMachine, SpreadsPCPRenewalsAndCapsTheTrustedLifetime) {
    // A PCP renewal falls at a random point from 1/2 to 5/8 of the lifetime: for 3600 s that is
    // 1800 s to 2250 s. Several seeds are tried because a single draw could land inside the range
    // by chance.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        SeededRandom random(seed);
        MappingMachine machine(desired());
        machine.serverReady(contextAt(at(0s)), random);
        machine.receive(granted(3600), contextAt(at(0s)), random);
        EXPECT_GE(machine.deadline(), at(1800s));
        EXPECT_LE(machine.deadline(), at(2250s));
    }
    SeededRandom random;
    MappingMachine machine(desired());
    machine.serverReady(contextAt(at(0s), natPMP), random);
    auto step = machine.receive(granted(200000), contextAt(at(0s), natPMP), random);
    // The 200000 s granted are trusted for 86400 s only, so half of that, 43200 s, is the renewal
    // time. The event still reports the lifetime as the router gave it.
    EXPECT_EQ(machine.deadline(), at(43200s));
    EXPECT_EQ(std::get<MappingEvent::Granted>(step.event->value).grant.lifetime, 200000u);
    machine.suspend(pool);
    // The false says the machine waits to create, not to delete. The lapse it remembers comes from
    // the capped lifetime, so it is 86400 s and not 200000 s.
    EXPECT_EQ(machine.phase(), (MappingPhase{MappingPhase::WaitingForServer{false, at(86400s)}}));
}

TEST(MappingMachine, BacksOffForTheCappedWaitButNotPastALapse) {
    SeededRandom random;
    MappingMachine machine(desired());
    machine.serverReady(contextAt(at(0s)), random);
    auto step = machine.receive(retryAfter(2h), contextAt(at(1s)), random);
    // The 2 h asked for are 7200 s and are cut to 1800 s. The event carries the cut value, and the
    // wait ends at 1 s + 1800 s = 1801 s.
    EXPECT_EQ(step.event, MappingEvent{MappingEvent::Retrying{1800s}});
    EXPECT_EQ(machine.status(), (MappingStatus{MappingStatus::BackingOff{at(1801s), std::nullopt}}));
    auto create = machine.tick(contextAt(at(1801s)), random);
    EXPECT_FALSE(create.event);
    EXPECT_EQ(machine.phase().value.index(), 1u);

    MappingMachine holding(desired());
    holding.serverReady(contextAt(at(0s)), random);
    // A short grant makes the lapse come before the end of the wait: the back-off from 100 s would
    // run to 1900 s, but the grant ends at 200 s. The deadline is the earlier of the two, while
    // the event still names the 1800 s.
    holding.receive(granted(200), contextAt(at(0s)), random);
    holding.tick(contextAt(*holding.deadline()), random);
    auto backOff = holding.receive(retryAfter(2h), contextAt(at(100s)), random);
    EXPECT_EQ(backOff.event, MappingEvent{MappingEvent::Retrying{1800s}});
    EXPECT_EQ(holding.deadline(), at(200s));
    auto expired = holding.tick(contextAt(at(200s)), random);
    EXPECT_EQ(expired.event, MappingEvent{MappingEvent::Expired{}});
    EXPECT_TRUE(std::holds_alternative<Outgoing::Create>(expired.outgoing->purpose));
}

// A policy that allows one attempt leaves no resend, so the tick at 3 s already ends in
// unconfirmed. The request may have arrived all the same with its answer lost, which is why the
// release must still send a deletion.
TEST(MappingMachine, ASingleAttemptCreateIsUnconfirmedAndStillDeleted) {
    auto once = PCPConfiguration(pcpV2, true, RetransmissionPolicy(3s, 3s, 0, 1), RetransmissionPolicy::natPMP(),
                                 86400s, 1800s, 5s, 60s);
    SeededRandom random;
    MappingMachine machine(desired());
    EXPECT_TRUE(machine.serverReady(contextAt(at(0s), pcpV2, once), random));
    auto step = machine.tick(contextAt(at(3s), pcpV2, once), random);
    EXPECT_EQ(step.event, MappingEvent{MappingEvent::Unconfirmed{}});
    EXPECT_FALSE(step.outgoing);
    auto release = machine.release({ServerAvailability::Ready{contextAt(at(10s), pcpV2, once)}}, random);
    ASSERT_TRUE(release.outgoing);
    EXPECT_TRUE(std::holds_alternative<Outgoing::Delete>(release.outgoing->purpose));
}

// The router did create a mapping, just on 40000 instead of the required 4000. The machine reports
// a failure with that grant inside it and keeps the flag set, so that the release can remove the
// unwanted mapping.
TEST(MappingMachine, ARequiredPortMissedFailsButKeepsTheLastGrant) {
    SeededRandom random;
    MappingMachine machine(desired(4000, true));
    machine.serverReady(contextAt(at(0s)), random);
    auto step = machine.receive(granted(3600, 40000), contextAt(at(1s)), random);
    ASSERT_TRUE(step.event);
    auto failedWith = std::get<MappingEvent::Failed>(step.event->value);
    EXPECT_TRUE(failedWith.routerMayHoldMapping);
    EXPECT_EQ(std::get<MappingFailure::SuggestedPortUnavailable>(failedWith.failure.value).grant.externalPort, 40000);
    auto release = machine.release({ServerAvailability::Ready{contextAt(at(2s))}}, random);
    ASSERT_TRUE(release.outgoing);
    auto map = std::get<PCPMapRequest>(release.outgoing->message.value);
    // Lifetime 0 is what makes a PCP map request a deletion. The suggested port and address are
    // reset to their "none" values, but the nonce must be the original one, since a PCP server
    // matches it against the mapping.
    EXPECT_EQ(map.lifetime, 0u);
    EXPECT_EQ(map.suggestedExternalPort, 0);
    EXPECT_EQ(map.nonce, nonce);
    EXPECT_EQ(map.suggestedExternalAddress, InternetAddress::anyIPv4);
}

// Follows the suggested port through a whole cycle: 4000 in the first create, then 40000 in the
// renewal and, after the lapse at 1 s + 100 s = 101 s, in the new create too.
TEST(MappingMachine, CreatesAgainOnThePortOfTheLastGrant) {
    SeededRandom random;
    MappingMachine machine(desired(4000));
    auto first = machine.serverReady(contextAt(at(0s)), random);
    EXPECT_EQ(std::get<PCPMapRequest>(first->message.value).suggestedExternalPort, 4000);
    machine.receive(granted(100, 40000), contextAt(at(1s)), random);
    auto renewal = machine.tick(contextAt(*machine.deadline()), random);
    auto renew = std::get<PCPMapRequest>(renewal.outgoing->message.value);
    EXPECT_EQ(renew.suggestedExternalPort, 40000);
    EXPECT_EQ(renew.suggestedExternalAddress, externalIPv4);
    auto expiry = machine.tick(contextAt(at(101s)), random);
    EXPECT_EQ(std::get<PCPMapRequest>(expiry.outgoing->message.value).suggestedExternalPort, 40000);
    // The last grant outlives its expiry, so a new grant on 40002 is compared with 40000 and
    // reported as changed, not as a first grant.
    auto regrant = machine.receive(granted(100, 40002), contextAt(at(102s)), random);
    EXPECT_TRUE(std::holds_alternative<MappingEvent::Changed>(regrant.event->value));
}

// A restarted router may have lost its mappings, so the machine renews soon instead of keeping its
// schedule. The delay is drawn from a window of 3 s to 5 s after the restart is noticed.
TEST(MappingMachine, ARestartPullsTheNextRenewalIntoItsWindow) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        SeededRandom random(seed);
        MappingMachine machine(desired());
        machine.serverReady(contextAt(at(0s)), random);
        machine.receive(granted(86400), contextAt(at(0s)), random);
        auto renewAt = *machine.deadline();
        machine.tick(contextAt(renewAt), random);
        // Makes sure the ordinary schedule lies far beyond the window. Otherwise the checks below
        // could hold without the restart having moved anything.
        ASSERT_GT(*machine.deadline(), renewAt + 61s);
        auto now = renewAt + 1s;
        machine.serverRestarted(contextAt(now), random);
        EXPECT_GE(machine.deadline(), now + 3s);
        EXPECT_LE(machine.deadline(), now + 5s);
    }
}

TEST(MappingMachine, ADeletionEndsWhenItsAnswerSaysSo) {
    SeededRandom random;
    auto machine = MappingMachine::leftover(desired());
    machine.serverReady(contextAt(at(0s)), random);
    auto step = machine.receive(deletionAccepted(30), contextAt(at(5s)), random);
    // The answer came at 5 s and leaves the mapping 30 s more, hence 35 s. The machine is finished
    // and has no status, yet the router may hold the mapping until then, so the flag stays true.
    EXPECT_EQ(step.event, MappingEvent{MappingEvent::Deleted{{DeletionOutcome::ExpiresBy{at(35s)}}}});
    EXPECT_TRUE(machine.routerMayHoldMapping());
    EXPECT_FALSE(machine.status());
}

// A release while the server is pending cannot send its deletion yet, so the wish to delete is
// stored in the waiting phase, shown by the true there. What happens next depends on the server.
TEST(MappingMachine, ReleasedWhileProbingItWaitsForTheServer) {
    SeededRandom random;
    auto maybeHeld = make(waitingToCreateMayHold);
    maybeHeld.machine.release({ServerAvailability::Pending{}}, random);
    EXPECT_EQ(maybeHeld.machine.phase(), (MappingPhase{MappingPhase::WaitingForServer{true, std::nullopt}}));
    // Copied before either ending is tried, so that the loss of the server and its return both
    // start from the same waiting state.
    auto lostThen = maybeHeld;
    EXPECT_EQ(lostThen.machine.serverLost({MappingFailure::ServerUnusable{ServerUnusableReason::noCommonProtocol}}),
              (MappingEvent{MappingEvent::Deleted{{DeletionOutcome::Unconfirmed{}}}}));
    auto readyThen = maybeHeld.machine.serverReady(contextAt(at(50s)), random);
    ASSERT_TRUE(readyThen);
    EXPECT_TRUE(std::holds_alternative<Outgoing::Delete>(readyThen->purpose));

    // Nothing was ever sent for this one, so there is nothing to wait for: even with a pending
    // server the release finishes immediately as not created.
    MappingMachine never(desired());
    auto released = never.release({ServerAvailability::Pending{}}, random);
    EXPECT_EQ(released.event, (MappingEvent{MappingEvent::Deleted{{DeletionOutcome::NotCreated{}}}}));
}

// The grant lapses while no server is known, so expireWaiting has to report it. Reporting clears
// the stored lapse, which is why the second call gives nothing and the deadline is gone, and the
// next ready server gets a create.
TEST(MappingMachine, ALapseWhileRenegotiatingIsReportedOnce) {
    auto subject = make(waitingWithLapse);
    EXPECT_EQ(subject.machine.deadline(), lapse);
    EXPECT_TRUE(subject.machine.expireWaiting(lapse + 1s));
    EXPECT_FALSE(subject.machine.expireWaiting(lapse + 2s));
    EXPECT_FALSE(subject.machine.deadline());
    auto create = subject.machine.serverReady(contextAt(lapse + 3s), subject.random);
    ASSERT_TRUE(create);
    EXPECT_TRUE(std::holds_alternative<Outgoing::Create>(create->purpose));
}

TEST(MappingMachine, AGrantThatLapsedWhileTheMachineSleptIsReportedExpired) {
    // The continuous clock counts the two hours the machine slept through, so
    // the renewal that comes due then finds its grant lapsed.
    auto subject = make(activeGrant);
    // This is 7210 s, past both the renewal time and the lapse at 3610 s. The lapse has to be
    // looked at first, or the machine would renew a grant that no longer exists.
    auto step = subject.machine.tick(contextAt(at(10s) + 2h), subject.random);
    EXPECT_EQ(step.event, MappingEvent{MappingEvent::Expired{}});
    ASSERT_TRUE(step.outgoing);
    EXPECT_TRUE(std::holds_alternative<Outgoing::Create>(step.outgoing->purpose));
}

}  // namespace
}  // namespace vantely
