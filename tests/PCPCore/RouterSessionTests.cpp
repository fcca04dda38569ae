/*
 * Drives a router session through whole conversations by hand: a test feeds it answers and clock
 * ticks, then compares the requests and events it returns. No sockets, threads or real time are
 * involved, because the current instant and the random source are passed into the calls that need
 * them. A conversation is first started, then brought to readiness in PCP or NAT-PMP, and after
 * that mappings are added, granted, renewed, released or lost. Instants must move forward within a
 * conversation, and the epochs in scripted answers must keep pace with them, or the session sees a
 * router restart that the test did not intend.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "PCPCore/RouterSession.hpp"

#include "tests/PCPCore/PCPTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::announceAnswer;
using testing::at;
using testing::clientIPv4;
using testing::configuration;
using testing::externalIPv4;
using testing::mapAnswer;
using testing::mappingEvent;
using testing::natPMP;
using testing::natPMPAddressAnswer;
using testing::natPMPMapAnswer;
using testing::pcpV1;
using testing::pcpV2;
using testing::routerOn;
using testing::SeededRandom;
using testing::serverEvent;

const auto clientIPv6Address = *InternetAddress::parse("2001:db8::23");

// Both parts come from the identifier, so different mappings get different nonces and a test can
// rebuild the expected one from the identifier alone.
PCPNonce nonceOf(std::uint64_t id) { return {id, static_cast<std::uint32_t>(id)}; }

// The defaults give UDP port 5000. Two mappings in one session need different ports or transports,
// since a taken pair is refused.
DesiredMapping mapping(std::uint64_t id, std::uint16_t port = 5000,
                       TransportProtocol transport = TransportProtocol::udp) {
    return DesiredMapping(MappingID(id), transport, port, 0, 7200, nonceOf(id), false);
}

/// A session of the client pool for an IPv4 client, with its own random source.
struct Conversation {
    // With no client address given, the session uses the router's local address.
    RouterSession session{routerOn(clientIPv4), std::nullopt, configuration()};
    // Passed by reference into the session's calls, so its state advances through the
    // conversation. The default seed makes conversations repeatable.
    SeededRandom random;

    SessionOutput start(Instant now = at(0s)) { return session.start(now, random); }
    SessionOutput add(std::uint64_t id, Instant now, std::uint16_t port = 5000) {
        return session.add(mapping(id, port), now, random);
    }
    SessionOutput receive(const RouterResponse& response, Instant now) {
        return session.receive(response, now, random);
    }
    SessionOutput tick(Instant now) { return session.tick(now, random); }

    /// Started and answered in PCP of this version at 1 s, epoch 100.
    void readyOnPCP(PCPVersion version = PCPVersion::v2) {
        start();
        // The session opens with PCP v2. A refusal naming version 1 makes it probe again in v1,
        // and without this step the v1 announce answer below would be of the wrong version.
        if (version == PCPVersion::v1) receive({RouterResponse::PCPVersionRefusal{1}}, at(500ms));
        receive(announceAnswer(version, 100), at(1s));
    }
    /// Refused by a NAT-PMP-only router, then answered with its address at 1 s, epoch 100.
    void readyOnNATPMP() {
        start();
        // Result unsupportedVersion is what moves the session from PCP to NAT-PMP. The second
        // answer then supplies the external address, which later grants need because NAT-PMP
        // mapping answers carry none.
        receive(natPMPAddressAnswer(0, std::nullopt, NATPMPResultCode::unsupportedVersion), at(500ms));
        receive(natPMPAddressAnswer(100, externalIPv4), at(1s));
    }
    /// The successful MAP answer the router would give mapping `id` on UDP `port`.
    RouterResponse granting(std::uint64_t id, std::uint32_t epoch, std::uint16_t port = 5000,
                            PCPVersion version = PCPVersion::v2, std::uint16_t externalPort = 40000) {
        // PCP v1 has no nonce in its MAP messages, so its answers are built without one.
        auto nonce = version == PCPVersion::v2 ? nonceOf(id) : PCPNonce::none;
        // 17 is the IP protocol number of UDP, so this answer fits UDP mappings alone. The
        // lifetime is fixed at 3600 s, which the expiry times in the tests below rely on.
        return mapAnswer(version, PCPResultCode::success, 3600, epoch,
                         PCPMapResponseData{nonce, 17, port, externalPort, externalIPv4});
    }
};

// Tells whether any outgoing request was made on behalf of this mapping.
bool requestsFor(const SessionOutput& output, std::uint64_t id) {
    return std::any_of(output.outgoing.begin(), output.outgoing.end(), [&](const Outgoing& outgoing) {
        return std::visit(
            [&](const auto& purpose) {
                // Some purposes, such as the external address query, belong to no mapping and have
                // no id. The requires check drops the comparison for those types at compile time,
                // and they fall through to false.
                if constexpr (requires { purpose.id; }) return purpose.id == MappingID(id);
                return false;
            },
            outgoing.purpose);
    });
}

TEST(RouterSession, StartsIdleWithTheRoutersLocalAddress) {
    Conversation c;
    EXPECT_EQ(c.session.clientAddress(), clientIPv4);
    // Before start there is nothing to wait for, so a driver that sleeps until the next deadline
    // has no timer to set.
    EXPECT_FALSE(c.session.nextDeadline());
    EXPECT_TRUE(c.session.mappingIDs().empty());
    EXPECT_EQ(c.session.serverState(), ServerState{ServerState::Idle{}});
    EXPECT_EQ(c.start().outgoing.size(), 1u);
    // A second start yields an empty output: the probe already under way is neither repeated nor
    // reset.
    EXPECT_EQ(c.start(at(1s)), SessionOutput{});
    // An address passed explicitly takes precedence over the router's local one.
    RouterSession given(routerOn(clientIPv4), InternetAddress(10, 0, 0, 2), configuration());
    EXPECT_EQ(given.clientAddress(), InternetAddress(10, 0, 0, 2));
}

TEST(RouterSession, RefusesATakenIdentifierOrPortAndChangesNothing) {
    Conversation c;
    c.session.add(mapping(7, 6000, TransportProtocol::udp), at(0s), c.random);
    c.session.add(mapping(3, 5000, TransportProtocol::tcp), at(0s), c.random);
    // Returns the error of a refused add, or nothing if the add went through; in that case the
    // mapping stays in the session.
    auto failureOf = [&](const DesiredMapping& desired) -> std::optional<SessionError> {
        try {
            c.session.add(desired, at(0s), c.random);
        } catch (const SessionFailure& failure) {
            return failure.error();
        }
        return std::nullopt;
    };
    // This request breaks both rules, since 7 is taken and TCP 5000 belongs to mapping 3. The
    // identifier is the one reported.
    EXPECT_EQ(failureOf(mapping(7, 5000, TransportProtocol::tcp)),
              (SessionError{SessionErrorCase::duplicateMapping, MappingID(7)}));
    // The error names mapping 3, which holds the port, and not the refused mapping 8.
    EXPECT_EQ(failureOf(mapping(8, 5000, TransportProtocol::tcp)),
              (SessionError{SessionErrorCase::internalPortInUse, MappingID(3)}));
    EXPECT_EQ(SessionFailure({SessionErrorCase::internalPortInUse, MappingID(3)}).what(),
              std::string("internalPortInUse(mapping-3)"));
    // Identifiers come back in ascending order although 7 was added first, and the refused 8 has
    // left no trace.
    EXPECT_EQ(c.session.mappingIDs(), (std::vector<MappingID>{MappingID(3), MappingID(7)}));
    // A port is taken per transport: UDP 5000 is free while TCP 5000 is held.
    EXPECT_EQ(failureOf(mapping(8, 5000, TransportProtocol::udp)), std::nullopt);
}

TEST(RouterSession, MappingsAddedWhileProbingAreCreatedWhenTheServerIsReady) {
    Conversation c;
    c.start();
    // Nothing can be requested until the protocol is settled, so the mapping is just stored.
    EXPECT_EQ(c.add(9, at(0s), 5009), SessionOutput{});
    EXPECT_EQ(c.add(3, at(0s), 5003), SessionOutput{});
    EXPECT_EQ(c.session.status(MappingID(9)), MappingStatus{MappingStatus::WaitingForServer{}});
    auto ready = c.receive(announceAnswer(PCPVersion::v2, 100), at(1s));
    EXPECT_EQ(ready.events, (std::vector<SessionEvent>{serverEvent(ServerEvent::Ready{pcpV2, std::nullopt})}));
    ASSERT_EQ(ready.outgoing.size(), 2u);
    // The queued mappings go out by identifier, 3 before 9, not in the order they were added.
    EXPECT_EQ(ready.outgoing[0].purpose, Outgoing::Purpose{Outgoing::Create{MappingID(3)}});
    EXPECT_EQ(ready.outgoing[1].purpose, Outgoing::Purpose{Outgoing::Create{MappingID(9)}});
    EXPECT_EQ(std::get<PCPMapRequest>(ready.outgoing[1].message.value).nonce, nonceOf(9));
}

TEST(RouterSession, AMappingAddedToAnUnresponsiveServerFailsAtOnceAndHoldsItsPortUntilReleased) {
    // NAT-PMP serves IPv4 only, so an IPv6 client has no fallback and silence ends with the server
    // unresponsive on PCP v2.
    RouterSession session(routerOn(clientIPv6Address, *InternetAddress::parse("2001:db8::1")), std::nullopt,
                          configuration());
    SeededRandom random;
    // The loop below jumps from deadline to deadline and ends because the attempts are limited.
    // Four PCP waits of 3, 6, 12 and 24 s stay under 49.5 s even with full jitter, so 100 s lies
    // safely after the last one.
    session.start(at(0s), random);
    while (auto deadline = session.nextDeadline()) session.tick(*deadline, random);
    ASSERT_EQ(session.serverState(), ServerState{ServerState::Unresponsive{pcpV2}});
    auto added = session.add(mapping(4), at(100s), random);
    EXPECT_TRUE(added.outgoing.empty());
    EXPECT_EQ(added.events, (std::vector<SessionEvent>{mappingEvent(
                                4, MappingEvent::Failed{{MappingFailure::ServerUnresponsive{}}, false})}));
    // A failed mapping stays in the session and keeps its port until it is released, so the next
    // add on UDP 5000 throws.
    EXPECT_EQ(session.mappingIDs(), std::vector<MappingID>{MappingID(4)});
    EXPECT_THROW(session.add(mapping(5), at(100s), random), SessionFailure);
    // No request was ever sent for this mapping, so there is nothing to delete at the router and
    // the release finishes at once with NotCreated.
    auto released = session.release(MappingID(4), at(101s), random);
    EXPECT_EQ(released.events,
              (std::vector<SessionEvent>{mappingEvent(4, MappingEvent::Deleted{{DeletionOutcome::NotCreated{}}})}));
    EXPECT_TRUE(session.mappingIDs().empty());
    EXPECT_NO_THROW(session.add(mapping(5), at(102s), random));
}

TEST(RouterSession, ALeftoverIsDeletedAtOnceOrGivenUp) {
    // An IPv6 client restricted to NAT-PMP has no protocol to speak, so start itself reports the
    // server unusable, without waiting for an answer.
    RouterSession unusable(routerOn(clientIPv6Address), std::nullopt, configuration(natPMP));
    SeededRandom random;
    auto started = unusable.start(at(0s), random);
    EXPECT_EQ(started.events, (std::vector<SessionEvent>{
                                  serverEvent(ServerEvent::Unusable{ServerUnusableReason::noCommonProtocol})}));
    // With no way to ask the router, the removal ends at once as Unconfirmed, and the mapping is
    // not kept.
    auto givenUp = unusable.removeLeftover(mapping(6), at(1s), random);
    EXPECT_EQ(givenUp.events,
              (std::vector<SessionEvent>{mappingEvent(6, MappingEvent::Deleted{{DeletionOutcome::Unconfirmed{}}})}));
    EXPECT_TRUE(unusable.mappingIDs().empty());

    // The same call on a ready server sends a real deletion and waits for its answer.
    Conversation c;
    c.readyOnPCP();
    auto deleting = c.session.removeLeftover(mapping(6), at(2s), c.random);
    EXPECT_TRUE(deleting.events.empty());
    ASSERT_EQ(deleting.outgoing.size(), 1u);
    EXPECT_EQ(deleting.outgoing[0].purpose, Outgoing::Purpose{Outgoing::Delete{MappingID(6)}});
    auto map = std::get<PCPMapRequest>(deleting.outgoing[0].message.value);
    // A PCP deletion is a MAP request with lifetime 0. It must carry the nonce the mapping was
    // created with, because the router uses it to tell whose mapping it is.
    EXPECT_EQ(map.lifetime, 0u);
    EXPECT_EQ(map.nonce, nonceOf(6));
    // A deletion answer may carry external port 0 and an unspecified address; in a grant that
    // address would get the answer dropped. Epoch 102 at 3 s matches epoch 100 at 1 s, so no
    // restart is seen.
    auto confirmed = c.receive(mapAnswer(PCPVersion::v2, PCPResultCode::success, 0, 102,
                                         PCPMapResponseData{nonceOf(6), 17, 5000, 0, InternetAddress::anyIPv4}),
                               at(3s));
    EXPECT_EQ(confirmed.events,
              (std::vector<SessionEvent>{mappingEvent(6, MappingEvent::Deleted{{DeletionOutcome::Confirmed{}}})}));
    EXPECT_TRUE(c.session.mappingIDs().empty());
}

TEST(RouterSession, ReleasingAnUnknownMappingDoesNothing) {
    Conversation c;
    c.readyOnPCP();
    c.add(1, at(2s));
    // Mapping 1 still has a request pending. Releasing a stranger must not disturb the timer that
    // repeats it.
    auto deadline = c.session.nextDeadline();
    EXPECT_EQ(c.session.release(MappingID(99), at(3s), c.random), SessionOutput{});
    EXPECT_EQ(c.session.nextDeadline(), deadline);
    EXPECT_FALSE(c.session.routerMayHoldMapping(MappingID(99)));
    // An unknown mapping has an empty status, not a state of its own.
    EXPECT_FALSE(c.session.status(MappingID(99)));
}

TEST(RouterSession, MatchesMapAnswersByProtocolPortNonceAndAddress) {
    const auto ipv6 = *InternetAddress::parse("2001:db8::77");
    // The defaults describe a matching answer for mapping 1, so a row spells out just the field it
    // gets wrong.
    auto data = [](PCPNonce nonce, std::uint8_t protocol = 17, std::uint16_t port = 5000,
                   InternetAddress address = externalIPv4, std::uint16_t externalPort = 40000) {
        return PCPMapResponseData{nonce, protocol, port, externalPort, address};
    };
    // A grant's expiry counts from the instant the answer arrived: 5 s + 3600 s = 3605 s.
    const auto grant = [](std::uint32_t lifetime, WireProtocol wire) {
        return MappingGrant{wire, externalIPv4, 40000, lifetime, at(5s), at(5s) + std::chrono::seconds(lifetime)};
    };
    const struct {
        const char* label;
        PCPVersion readyOn;
        RouterResponse answer;
        // An empty list means the answer was ignored: no grant, no failure, no change of state
        // reported. For errors worth retrying, the lifetime is the wait, held between 1 s and the
        // configured 1800 s, so 0 becomes 1 s and 4000 becomes 1800 s.
        std::vector<SessionEvent> events;
    } cases[] = {
        {"its nonce", PCPVersion::v2, mapAnswer(PCPVersion::v2, {}, 3600, 104, data(nonceOf(1))),
         {mappingEvent(1, MappingEvent::Granted{grant(3600, pcpV2)})}},
        {"a nonce that differs in its last 4 bytes", PCPVersion::v2,
         mapAnswer(PCPVersion::v2, {}, 3600, 104, data({1, 2})), {}},
        {"version 1 compares no nonce", PCPVersion::v1, mapAnswer(PCPVersion::v1, {}, 3600, 104, data({5, 6})),
         {mappingEvent(1, MappingEvent::Granted{grant(3600, pcpV1)})}},
        {"an answer of the other version", PCPVersion::v1, mapAnswer(PCPVersion::v2, {}, 3600, 104, data(nonceOf(1))),
         {}},
        {"another transport", PCPVersion::v2, mapAnswer(PCPVersion::v2, {}, 3600, 104, data(nonceOf(1), 6)), {}},
        {"an unknown protocol", PCPVersion::v2, mapAnswer(PCPVersion::v2, {}, 3600, 104, data(nonceOf(1), 99)), {}},
        {"another internal port", PCPVersion::v2, mapAnswer(PCPVersion::v2, {}, 3600, 104, data(nonceOf(1), 17, 5001)),
         {}},
        {"an unspecified external address", PCPVersion::v2,
         mapAnswer(PCPVersion::v2, {}, 3600, 104, data(nonceOf(1), 17, 5000, InternetAddress::anyIPv4)), {}},
        {"an external address of the other family", PCPVersion::v2,
         mapAnswer(PCPVersion::v2, {}, 3600, 104, data(nonceOf(1), 17, 5000, ipv6)), {}},
        {"no resources, lifetime 0", PCPVersion::v2,
         mapAnswer(PCPVersion::v2, PCPResultCode::noResources, 0, 104, data(nonceOf(1))),
         {mappingEvent(1, MappingEvent::Retrying{1s})}},
        {"no resources, lifetime 4000", PCPVersion::v2,
         mapAnswer(PCPVersion::v2, PCPResultCode::noResources, 4000, 104, data(nonceOf(1))),
         {mappingEvent(1, MappingEvent::Retrying{1800s})}},
        {"not authorized", PCPVersion::v2,
         mapAnswer(PCPVersion::v2, PCPResultCode::notAuthorized, 0, 104, data(nonceOf(1))),
         {mappingEvent(1, MappingEvent::Failed{{MappingFailure::Refused{PCPResultCode::notAuthorized}}, false})}},
        {"an error without its MAP data", PCPVersion::v2,
         {PCPResponse{PCPVersion::v2, PCPOpcode::map, PCPResultCode::notAuthorized, 0, 104, std::nullopt, {}}}, {}},
        {"a NAT-PMP mapping answer", PCPVersion::v2,
         natPMPMapAnswer(TransportProtocol::udp, {}, 104, 5000, 40000, 3600), {}},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh session, since a grant or failure from one answer would change
        // how the next is received.
        Conversation conversation;
        conversation.readyOnPCP(c.readyOn);
        conversation.add(1, at(2s));
        // The rows use epoch 104 at 5 s, four seconds after epoch 100 at 1 s, so no Restarted
        // event mixes with the expected ones.
        EXPECT_EQ(conversation.receive(c.answer, at(5s)).events, c.events) << c.label;
    }
}

// NAT-PMP answers have no nonce, so transport and internal port alone decide which mapping is
// meant. The external address of a grant comes from the earlier address answer. Temporary errors
// carry no usable wait, and the session retries after 30 s.
TEST(RouterSession, TurnsNATPMPMappingAnswersIntoReplies) {
    const struct {
        const char* label;
        RouterResponse answer;
        std::vector<SessionEvent> events;
    } cases[] = {
        {"granted",
         natPMPMapAnswer(TransportProtocol::udp, {}, 104, 5000, 40000, 3600),
         {mappingEvent(1, MappingEvent::Granted{{natPMP, externalIPv4, 40000, 3600, at(5s), at(3605s)}})}},
        {"network failure", natPMPMapAnswer(TransportProtocol::udp, NATPMPResultCode::networkFailure, 104, 5000, 0, 0),
         {mappingEvent(1, MappingEvent::Retrying{30s})}},
        {"out of resources", natPMPMapAnswer(TransportProtocol::udp, NATPMPResultCode::outOfResources, 104, 5000, 0, 0),
         {mappingEvent(1, MappingEvent::Retrying{30s})}},
        {"not authorized", natPMPMapAnswer(TransportProtocol::udp, NATPMPResultCode::notAuthorized, 104, 5000, 0, 0),
         {mappingEvent(1, MappingEvent::Failed{{MappingFailure::RefusedByNATPMP{NATPMPResultCode::notAuthorized}},
                                               true})}},
        {"another transport", natPMPMapAnswer(TransportProtocol::tcp, {}, 104, 5000, 40000, 3600), {}},
        {"an unknown port", natPMPMapAnswer(TransportProtocol::udp, {}, 104, 5001, 40000, 3600), {}},
        {"a PCP answer", Conversation().granting(1, 104), {}},
        {"an error answer", {NATPMPResponse{NATPMPResponse::Error{1, NATPMPResultCode::notAuthorized, 104}}}, {}},
    };
    for (const auto& c : cases) {
        Conversation conversation;
        conversation.readyOnNATPMP();
        conversation.add(1, at(2s));
        EXPECT_EQ(conversation.receive(c.answer, at(5s)).events, c.events) << c.label;
    }
    // For a mapping being deleted, a success with external port 0 and lifetime 0 is the
    // confirmation, not a grant.
    Conversation deleting;
    deleting.readyOnNATPMP();
    deleting.session.removeLeftover(mapping(2), at(2s), deleting.random);
    EXPECT_EQ(deleting.receive(natPMPMapAnswer(TransportProtocol::udp, {}, 104, 5000, 0, 0), at(5s)).events,
              (std::vector<SessionEvent>{mappingEvent(2, MappingEvent::Deleted{{DeletionOutcome::Confirmed{}}})}));
}

TEST(RouterSession, AnyNATPMPAnswerOfResultOneIsAVersionRefusal) {
    // The same refusal in three shapes: an address answer, a mapping answer for a port nobody
    // asked about, and a bare error. The result code decides, not the shape.
    for (const auto& refusal :
         {natPMPAddressAnswer(0, std::nullopt, NATPMPResultCode::unsupportedVersion),
          natPMPMapAnswer(TransportProtocol::tcp, NATPMPResultCode::unsupportedVersion, 0, 1, 1, 1),
          RouterResponse{NATPMPResponse{NATPMPResponse::Error{0, NATPMPResultCode::unsupportedVersion, 0}}}}) {
        Conversation c;
        c.start();
        auto output = c.receive(refusal, at(1s));
        ASSERT_EQ(output.outgoing.size(), 1u);
        // The switch happens within the same call: the first NAT-PMP request, asking for the
        // external address, goes out with this output.
        EXPECT_EQ(output.outgoing[0].message, PCPOutgoing{NATPMPRequest{NATPMPRequest::ExternalAddress{}}});
        EXPECT_EQ(c.session.serverState(), ServerState{ServerState::Probing{natPMP}});
    }
}

TEST(RouterSession, AnAddressMismatchMakesTheServerUnusableForEveryMapping) {
    Conversation c;
    c.readyOnPCP();
    c.add(5, at(2s), 5005);
    c.add(2, at(2s), 5002);
    // The answer concerns mapping 5 alone, but a mismatch between the client's address and the one
    // the router sees affects all mappings of this session.
    auto output = c.receive(mapAnswer(PCPVersion::v2, PCPResultCode::addressMismatch, 0, 103,
                                      PCPMapResponseData{nonceOf(5), 17, 5005, 0, InternetAddress::anyIPv4}),
                            at(3s));
    MappingFailure mismatch{MappingFailure::ServerUnusable{ServerUnusableReason::addressMismatch}};
    // The server event comes first, then the mappings by identifier, although 5 was added before
    // 2.
    EXPECT_EQ(output.events, (std::vector<SessionEvent>{
                                 serverEvent(ServerEvent::Unusable{ServerUnusableReason::addressMismatch}),
                                 mappingEvent(2, MappingEvent::Failed{mismatch, true}),
                                 mappingEvent(5, MappingEvent::Failed{mismatch, true})}));
    EXPECT_EQ(c.session.serverState(),
              ServerState{ServerState::Unusable{ServerUnusableReason::addressMismatch}});
    // The state is final for this session: no timer is left, and even an explicit reprobe sends
    // nothing.
    EXPECT_FALSE(c.session.nextDeadline());
    EXPECT_EQ(c.session.reprobe(at(4s), c.random), SessionOutput{});
}

TEST(RouterSession, AnEpochThatShowsARestartRenewsTheOtherMappingsSoon) {
    Conversation c;
    c.readyOnPCP();
    c.add(1, at(2s), 5001);
    c.add(2, at(2s), 5002);
    // Both grants expire at 3603 s. Without a restart their renewals would not be due for many
    // minutes.
    c.receive(c.granting(1, 101, 5001), at(3s));
    c.receive(c.granting(2, 101, 5002), at(3s));
    // The router rebooted: its epoch starts again.
    auto output = c.receive(c.granting(1, 2, 5001, PCPVersion::v2, 40001), at(20s));
    ASSERT_EQ(output.events.size(), 2u);
    EXPECT_EQ(output.events[0], serverEvent(ServerEvent::Restarted{}));
    // Mapping 1 already had a grant, so a different external port is reported as Changed, with a
    // new expiry of 20 s + 3600 s.
    EXPECT_EQ(output.events[1],
              mappingEvent(1, MappingEvent::Changed{{pcpV2, externalIPv4, 40001, 3600, at(20s), at(3620s)}}));
    // Mapping 2 still counts as active, because its loss at the router is merely suspected. Its
    // renewal is pulled forward into the 5 s restart window, hence a deadline no later than 25 s.
    EXPECT_TRUE(std::holds_alternative<MappingStatus::Active>(c.session.status(MappingID(2))->value));
    EXPECT_LE(c.session.nextDeadline(), at(25s));
    // A second verdict inside the cooldown is not reported.
    auto again = c.receive(c.granting(2, 0, 5002), at(30s));
    EXPECT_EQ(std::count(again.events.begin(), again.events.end(), serverEvent(ServerEvent::Restarted{})), 0);
}

TEST(RouterSession, ANATPMPClientAsksForTheAddressOnceWhenItRenews) {
    Conversation c;
    c.readyOnNATPMP();
    c.add(1, at(2s), 5001);
    c.add(2, at(2s), 5002);
    c.receive(natPMPMapAnswer(TransportProtocol::udp, {}, 101, 5001, 40001, 3600), at(3s));
    c.receive(natPMPMapAnswer(TransportProtocol::udp, {}, 101, 5002, 40002, 3600), at(3s));
    // Half of the 3600 s lifetime after the grants at 3 s, so both renewals fall due in the same
    // tick.
    auto output = c.tick(at(1803s));
    ASSERT_EQ(output.outgoing.size(), 3u);
    EXPECT_EQ(output.outgoing[0].purpose, Outgoing::Purpose{Outgoing::Renew{MappingID(1)}});
    EXPECT_EQ(output.outgoing[1].purpose, Outgoing::Purpose{Outgoing::Renew{MappingID(2)}});
    // One query serves both renewals. It is needed because a NAT-PMP mapping answer does not say
    // whether the external address has moved.
    EXPECT_EQ(output.outgoing[2].purpose, Outgoing::Purpose{Outgoing::ExternalAddressQuery{}});
    // The new address reaches both grants.
    auto moved = c.receive(natPMPAddressAnswer(1900, InternetAddress(203, 0, 113, 4)), at(1804s));
    // One event for the server and one for each of the two mappings.
    ASSERT_EQ(moved.events.size(), 3u);
    EXPECT_EQ(moved.events[0], serverEvent(ServerEvent::ExternalAddressChanged{InternetAddress(203, 0, 113, 4)}));
}

TEST(RouterSession, ALapseWhileTheServerIsProbedIsReportedWithoutARequest) {
    Conversation c;
    c.readyOnPCP();
    c.add(1, at(2s));
    c.receive(c.granting(1, 101), at(3s));
    // A version refusal sends even a ready server back to probing. The grant's expiry keeps
    // running meanwhile, though the status now reads WaitingForServer.
    auto renegotiating = c.receive({RouterResponse::PCPVersionRefusal{1}}, at(4s));
    EXPECT_EQ(renegotiating.events, (std::vector<SessionEvent>{serverEvent(ServerEvent::Renegotiating{})}));
    EXPECT_EQ(c.session.status(MappingID(1)), MappingStatus{MappingStatus::WaitingForServer{}});
    // 3 s + 3600 s, the instant the grant ends.
    auto lapsed = c.tick(at(3603s));
    // Only the first event is checked, since this late tick also passes probe deadlines and may
    // report on the server as well.
    EXPECT_EQ(lapsed.events.front(), mappingEvent(1, MappingEvent::Expired{}));
    // While the server is being probed there is no settled protocol in which to ask for the
    // mapping again.
    EXPECT_FALSE(requestsFor(lapsed, 1));
}

/// One scripted conversation: ready, two mappings granted, renewals and a
/// restart, with every output kept.
std::vector<SessionOutput> script(std::uint64_t seed) {
    Conversation c;
    // The seed has to be set before start, which already receives the random source.
    c.random = SeededRandom(seed);
    std::vector<SessionOutput> outputs{c.start()};
    outputs.push_back(c.receive(announceAnswer(PCPVersion::v2, 100), at(1s)));
    outputs.push_back(c.add(1, at(2s), 5001));
    outputs.push_back(c.add(2, at(2s), 5002));
    outputs.push_back(c.receive(c.granting(1, 101, 5001), at(3s)));
    outputs.push_back(c.receive(c.granting(2, 101, 5002), at(3s)));
    // Ticking exactly at the session's own deadlines lets the jittered waits show up in the
    // outputs. Dereferencing relies on a deadline being set, which holds while grants are
    // outstanding.
    for (int i = 0; i < 6; ++i) outputs.push_back(c.tick(*c.session.nextDeadline()));
    // Epoch 1 after 101 is the restart, and the six ticks that follow record how the session
    // recovers from it.
    outputs.push_back(c.receive(c.granting(1, 1, 5001), *c.session.nextDeadline()));
    for (int i = 0; i < 6; ++i) outputs.push_back(c.tick(*c.session.nextDeadline()));
    return outputs;
}

TEST(RouterSession, TheSameInputsAndSeedGiveTheSameOutputs) {
    // Equal runs show that the outputs depend on nothing but inputs and seed. The second check
    // guards the first: if the seed had no effect on the script, equality would prove little.
    EXPECT_EQ(script(42), script(42));
    EXPECT_NE(script(42), script(43));
}

TEST(RouterSession, TwoHoursAsleepLapseTheGrantWithoutAFalseRestart) {
    Conversation c;
    c.readyOnPCP();
    c.add(1, at(2s));
    c.receive(c.granting(1, 101), at(3s));
    // The machine sleeps for two hours; the continuous clock and the
    // router's epoch both run on.
    auto woken = c.tick(at(3s) + 2h);
    EXPECT_EQ(woken.events, (std::vector<SessionEvent>{mappingEvent(1, MappingEvent::Expired{})}));
    ASSERT_EQ(woken.outgoing.size(), 1u);
    EXPECT_EQ(woken.outgoing[0].purpose, Outgoing::Purpose{Outgoing::Create{MappingID(1)}});
    // The epoch advanced 7200 s over 7201 s of elapsed time, well within tolerance, so no restart
    // is seen. A clock that stopped during sleep would have made the epoch look far too fast.
    auto regranted = c.receive(c.granting(1, 101 + 7200), at(3s) + 2h + 1s);
    // The old grant has lapsed, so this is reported as Granted, not Changed, and runs from 7204 s
    // to 10804 s.
    EXPECT_EQ(regranted.events,
              (std::vector<SessionEvent>{mappingEvent(
                  1, MappingEvent::Granted{{pcpV2, externalIPv4, 40000, 3600, at(7204s), at(10804s)}})}));
}

}  // namespace
}  // namespace vantely
