/*
 * Exercises the rendezvous service end to end: signed requests go in through its HTTP handler,
 * hosts hold leases over in-memory control sockets, and the tests compare the replies, the socket
 * events and what the relay recorded. A host has to register its lease and publish a heartbeat
 * before a controller can resolve it or connect to it, which RendezvousPresentHostBed does in its
 * constructor. Time moves when a test moves it, so ages and expiries are exact numbers of seconds.
 * Refusals are read out of the decoded reply as a PairingError, while bodies that cannot be
 * decoded are answered with HTTP status 400.
 */
#include <gtest/gtest.h>

#include "VantelyAccessProtocol/TimeWindow.hpp"
#include "tests/AccessService/RendezvousTestBed.hpp"

namespace vantely::testing {
namespace {

// The signer's own device is written into the request, so the signature and the named device
// agree. The route is a separate argument, which lets a test sign for a route the device does not
// belong to. issuedAt is passed in rather than read from the bed so that stale and future requests
// can be built.
SignedPairing<RendezvousRequest> rendezvousSignedBy(const TestDevice& device, const AccessRoute& route,
                                          RendezvousRequest::Operation operation, std::int64_t issuedAt) {
    return device.sign(RendezvousTestBed::request(route, device.device, std::move(operation), issuedAt));
}

/// A bed whose group host is present with one published heartbeat.
struct RendezvousPresentHostBed {
    // An empty carrierVersion makes the heartbeat declare none. The lease comes first because
    // heartbeat() sends over the connection that registerLease() opens.
    explicit RendezvousPresentHostBed(std::optional<std::int64_t> carrierVersion = 1) {
        host.registerLease();
        heartbeat = host.heartbeat({{"198.20.0.10", 50000}}, carrierVersion);
    }
    // Stamped with the wall time at the moment of the call and given a new nonce, so two calls
    // with the same operation are two distinct requests. Build it after moving the clock, not
    // before.
    SignedPairing<RendezvousRequest> controllerRequest(RendezvousRequest::Operation operation) {
        return rendezvousSignedBy(bed.group.controller, bed.group.route(), std::move(operation), bed.now());
    }

    // Declared ahead of host because members are initialised in this order and host keeps
    // references to the bed and to the device in its group.
    RendezvousTestBed bed;
    TestHost host{bed, bed.group.host, bed.group.route()};
    HostPresence heartbeat;
};

// Follows one heartbeat from publication to offer, then to the age at which it stops being one.
// The canonical JSON comparison shows that the offer carries the host's signed request unchanged,
// not a rebuilt one.
TEST(RendezvousExchange, ResolveAnswersTheOfferOfTheHostsLastHeartbeat) {
    RendezvousPresentHostBed present;
    auto& bed = present.bed;
    auto result = bed.exchange(present.controllerRequest(RendezvousRequest::Resolve{}));
    auto& offer = std::get<RendezvousResponse::Direct>(result).value;
    const auto& heartbeat = offer.presence.request;
    heartbeat.verify(bed.group.host.device.publicKey, bed.group.host.device.id);
    EXPECT_EQ(heartbeat.payload.route, bed.group.route());
    EXPECT_EQ(coding::canonicalJSON(heartbeat), coding::canonicalJSON(present.heartbeat.request));
    EXPECT_EQ(offer.presence.leaseID, present.host.leaseID);
    EXPECT_TRUE(endsWithin(offer.presence.expiresAt, bed.now(), RelayAllocation::maximumPresenceSeconds));
    EXPECT_EQ(offer.observedAddress, "198.20.0.10");
    // No probe has reported a source in this test, so the field is absent rather than an empty
    // list.
    EXPECT_FALSE(offer.sourceObservations.has_value());

    // An unanswered refresh leaves the heartbeat to age: past 90 s it is no offer.
    bed.settle(1);
    // The clock moves only once the service sleeps on it; moved earlier, the service could start
    // its wait after the jump and miss it. After 45 s the service sends a refresh, which is read
    // but not answered. The second step of 46 s brings the heartbeat's age to 45 + 46 = 91 s, just
    // past the limit of 90.
    bed.advance(45s);
    bed.readEvent(present.host.connection);
    bed.settle(1);
    bed.advance(46s);
    EXPECT_EQ(bed.refusal(present.controllerRequest(RendezvousRequest::Resolve{})), PairingError::unavailable);
}

// Compares the three views of one session: the controller's allocation, the host's offer event and
// the grant handed to the relay. They have to agree on session, tickets and devices, or the two
// sides could not meet.
TEST(RendezvousExchange, ConnectAllocatesOneSessionThatBothSidesAccept) {
    RendezvousPresentHostBed present;
    auto& bed = present.bed;
    UUID sessionID = UUID::random();
    // Kept in a variable because the allocation is checked against the payload that was sent, and
    // a second call would build a different one.
    auto connect = present.controllerRequest(RendezvousRequest::Connect{sessionID});
    auto result = bed.exchange(connect);
    const auto& allocation = std::get<RendezvousResponse::Allocation>(result).value;
    checkRelayAllocation(allocation, {bed.group.route(), sessionID, connect.payload, bed.group.host.device},
                         bed.now());
    ASSERT_TRUE(allocation.directOffer.has_value());
    EXPECT_EQ(coding::canonicalJSON(allocation.directOffer->presence), coding::canonicalJSON(allocation.presence));
    EXPECT_EQ(allocation.carrierVersion, std::optional<std::int64_t>(1));

    // The host's half arrives over its control socket, as the host checks it.
    auto event = readLaterControlEvent(ControlSocketMessage{ControlSocketMessage::Kind::data,
                                                            bed.receiveData(present.host.connection)});
    const auto& offer = std::get<HostControlEvent::Offer>(event.value).value;
    EXPECT_EQ(offer.role, RelayRole::host);
    EXPECT_EQ(offer.ticket.size(), RelayAllocation::ticketSize);
    // Each side gets its own ticket. The grant below has to hold both, with the controller's and
    // the host's in their own fields.
    EXPECT_NE(offer.ticket, allocation.ticket);
    EXPECT_EQ(offer.presence.leaseID, present.host.leaseID);
    EXPECT_TRUE(offer.servesShardOf(bed.group.route()));
    EXPECT_EQ(offer.request.payload.route, bed.group.route());
    EXPECT_EQ(std::get<RendezvousRequest::Connect>(offer.request.payload.operation).sessionID, sessionID);
    EXPECT_TRUE(endsWithin(offer.expiresAt, bed.now(), RelayAllocation::maximumAllocationSeconds));
    offer.request.verify(bed.group.controller.device.publicKey, bed.group.controller.device.id);

    // Taken after the last exchange. The relay callbacks lock this same mutex, so holding it while
    // waiting for a reply would block the service and the test together.
    std::lock_guard lock(bed.relay.mutex);
    // This is an assertion that ends the test, since front() on an empty vector is undefined.
    ASSERT_EQ(bed.relay.grants.size(), 1u);
    const auto& grant = bed.relay.grants.front();
    EXPECT_EQ(grant.sessionID, sessionID);
    EXPECT_EQ(grant.controllerTicket, allocation.ticket);
    EXPECT_EQ(grant.hostTicket, offer.ticket);
    EXPECT_EQ(grant.relayShard, allocation.relayShard);
    EXPECT_EQ(grant.expiresAt, allocation.expiresAt);
    EXPECT_EQ(grant.host.id, bed.group.host.device.id);
    EXPECT_EQ(grant.controller.id, bed.group.controller.device.id);
}

// The session gets carrier version 1 only when the controller's HTTP header and the host's
// heartbeat both say 1. In the other combinations the field stays empty and the session is still
// allocated, so a mismatch is not a refusal.
TEST(RendezvousExchange, CarrierVersionOneNeedsTheHeaderAndTheHostsHeartbeats) {
    struct Case {
        const char* label;
        std::optional<std::string> header;
        std::optional<std::int64_t> heartbeatCarrier;
        // The value wanted both in the controller's allocation and in the relay's grant. For
        // example, header "2" with a heartbeat of 1 gives none in either place.
        std::optional<std::int64_t> expected;
    };
    std::vector<Case> cases{
        {"both declare 1", "1", 1, 1},
        {"no header", std::nullopt, 1, std::nullopt},
        {"header 2", "2", 1, std::nullopt},
        {"host declares none", "1", std::nullopt, std::nullopt},
        {"host declares 2", "1", 2, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // A new bed for each case, so the last grant on its relay belongs to this case.
        RendezvousPresentHostBed present(testCase.heartbeatCarrier);
        // An empty header value leaves the header out. It has to be passed explicitly because
        // exchange() sends "1" by default.
        auto result = present.bed.exchange(present.controllerRequest(RendezvousRequest::Connect{UUID::random()}),
                                           testCase.header);
        const auto& allocation = std::get<RendezvousResponse::Allocation>(result).value;
        EXPECT_EQ(allocation.carrierVersion, testCase.expected);
        std::lock_guard lock(present.bed.relay.mutex);
        EXPECT_EQ(present.bed.relay.grants.back().carrierVersion, testCase.expected);
    }
}

// A session can be cancelled by the host as well as by the controller that asked for it, but not
// through the route of another group.
TEST(RendezvousExchange, CancelEndsOnlyASessionOfItsOwnRoute) {
    RendezvousPresentHostBed present;
    auto& bed = present.bed;
    UUID sessionID = UUID::random();
    bed.exchange(present.controllerRequest(RendezvousRequest::Connect{sessionID}));

    // The other controller signs correctly for its own group's route, so the only thing wrong is
    // that the session belongs to a different route.
    auto foreign = rendezvousSignedBy(bed.otherGroup.controller, bed.otherGroup.route(), RendezvousRequest::Cancel{sessionID},
                            bed.now());
    EXPECT_EQ(bed.refusal(foreign), PairingError::unauthorized);
    auto byHost = rendezvousSignedBy(bed.group.host, bed.group.route(), RendezvousRequest::Cancel{sessionID}, bed.now());
    EXPECT_TRUE(std::holds_alternative<RendezvousResponse::Ok>(bed.exchange(byHost)));
    std::lock_guard lock(bed.relay.mutex);
    // Exactly one entry: had the refused request reached the relay too, the list would hold the ID
    // twice.
    EXPECT_EQ(bed.relay.cancelled, std::vector<UUID>{sessionID});
}

// The withdrawal goes over HTTP while the lease lives on the control socket, so this shows that
// one ends the other.
TEST(RendezvousExchange, WithdrawDropsTheLeaseAndClosesItsControlSocket) {
    RendezvousPresentHostBed present;
    auto& bed = present.bed;
    auto withdraw = rendezvousSignedBy(bed.group.host, bed.group.route(), present.host.withdrawal(), bed.now());
    EXPECT_TRUE(std::holds_alternative<RendezvousResponse::Ok>(bed.exchange(withdraw)));
    // The fixture has already read the ready, refresh and published events, so the next thing on
    // the socket is the close itself. An unread message would make closeCode() return 0.
    EXPECT_EQ(bed.closeCode(present.host.connection), websocket_close::normal);
    EXPECT_EQ(bed.refusal(present.controllerRequest(RendezvousRequest::Resolve{})), PairingError::unavailable);
}

// A host can open a second, short-lived socket to learn the address its traffic is seen to come
// from. The result is then part of the offers for its lease.
TEST(RendezvousExchange, AnOfferCarriesTheHostsUsableSourceObservations) {
    RendezvousPresentHostBed present;
    auto& bed = present.bed;
    auto probe = bed.connect(static_cast<std::uint32_t>(bed.group.route().shardIndex()), "198.20.7.7");
    auto challenge = readProbeChallenge(ControlSocketMessage{ControlSocketMessage::Kind::data, bed.receiveData(probe)});
    auto observe = RendezvousTestBed::request(bed.group.route(), bed.group.host.device,
                                              RendezvousRequest::ObserveSource{present.host.leaseID, {50000}},
                                              bed.now());
    bed.sendData(probe, runToEnd(signHostControlRegistration(bed.group.host.signer(), observe, challenge, bed.now())));
    // The event has to be read before the close code, because closeCode() looks at a single socket
    // event.
    auto observed = bed.readEvent(probe);
    EXPECT_TRUE(std::holds_alternative<HostControlEvent::SourceObserved>(observed.value));
    EXPECT_EQ(bed.closeCode(probe), websocket_close::normal);

    auto result = bed.exchange(present.controllerRequest(RendezvousRequest::Resolve{}));
    const auto& offer = std::get<RendezvousResponse::Direct>(result).value;
    ASSERT_TRUE(offer.sourceObservations.has_value());
    ASSERT_EQ(offer.sourceObservations->size(), 1u);
    auto candidates = offer.sourceObservations->front().candidates(bed.group.route(), bed.group.host.device,
                                                                   present.host.leaseID, bed.now());
    EXPECT_EQ(candidates, (std::vector<DirectRouteCandidate>{{"198.20.7.7", 50000}}));
}

// A temporary route depends on a share in the directory instead of a group. The guest belongs to
// no group and may still connect while the share runs.
TEST(RendezvousExchange, TemporaryRoutesFollowThePublishedShare) {
    RendezvousTestBed bed;
    UUID invitationID = UUID::random();
    const TestDevice& sharingHost = bed.group.host;
    {
        // The inner scope frees the mutex before the service looks up the share, because that
        // lookup locks it as well.
        std::lock_guard lock(bed.store.mutex);
        bed.store.shares.emplace(invitationID,
                                 TemporaryInvitation::make(invitationID, sharingHost.device, bed.now(), bed.now() + 600));
    }
    AccessRoute route{AccessRoute::Temporary{invitationID, sharingHost.device.id}};
    TestHost host(bed, sharingHost, route);
    host.registerLease();
    host.heartbeat();
    auto guest = TestDevice::make("Guest", PairingDevice::Kind::iPad);
    UUID sessionID = UUID::random();
    auto connect = rendezvousSignedBy(guest, route, RendezvousRequest::Connect{sessionID}, bed.now());
    auto result = bed.exchange(connect);
    checkRelayAllocation(std::get<RendezvousResponse::Allocation>(result).value,
                         {route, sessionID, connect.payload, sharingHost.device}, bed.now());

    auto impostor = TestDevice::make("Impostor");
    // The impostor's signature is valid for its own key and the lease ID is the real one, so the
    // refusal rests on who is asking.
    auto open = rendezvousSignedBy(impostor, route, RendezvousRequest::Withdraw{host.leaseID}, bed.now());
    EXPECT_EQ(bed.refusal(open), PairingError::unauthorized);

    // Only the wall clock moves, so sleepers on the virtual clock stay asleep. The share was made
    // to end at its start plus 600, which is exactly now, and that already counts as expired. The
    // late request is stamped with the new time, so its own age is not the cause.
    bed.wall += 600;
    auto late = rendezvousSignedBy(guest, route, RendezvousRequest::Resolve{}, bed.now());
    EXPECT_EQ(bed.refusal(late), PairingError::expired);
}

/// One refused request: how it is built and the failure it gets.
struct RendezvousRefusal {
    const char* label;
    // Takes the bed by mutable reference because some cases first run an exchange of their own to
    // reach the state in which the final request is refused.
    std::function<SignedPairing<RendezvousRequest>(RendezvousPresentHostBed&)> request;
    PairingError expected;
};

// Each case breaks one rule and names the failure for it. A second host on the same service must
// still be resolvable afterwards, so a refusal cannot have disturbed its lease.
TEST(RendezvousExchange, RefusesEveryBrokenRuleWithItsFailureAndLeavesOtherHostsAlone) {
    std::vector<RendezvousRefusal> refusals{
        {"bad signature",
         [](RendezvousPresentHostBed& present) {
             auto request = present.controllerRequest(RendezvousRequest::Resolve{});
             // Flips one bit of the signature and leaves the payload as it was signed.
             request.signature.back() ^= 1;
             return request;
         },
         PairingError::invalidSignature},
        {"signed by another key",
         [](RendezvousPresentHostBed& present) {
             auto request = present.controllerRequest(RendezvousRequest::Resolve{});
             // A genuine signature over the same payload, but made with another device's key. Only
             // the signature is replaced, so the request still names the original controller.
             auto other = present.bed.otherGroup.controller.sign(request.payload);
             request.signature = other.signature;
             return request;
         },
         PairingError::invalidSignature},
        {"stale issuedAt",
         [](RendezvousPresentHostBed& present) {
             auto& bed = present.bed;
             // Issued 91 s in the past. The case after it is issued 31 s in the future, and both
             // are answered with the same failure.
             return rendezvousSignedBy(bed.group.controller, bed.group.route(), RendezvousRequest::Resolve{}, bed.now() - 91);
         },
         PairingError::expired},
        {"future issuedAt",
         [](RendezvousPresentHostBed& present) {
             auto& bed = present.bed;
             return rendezvousSignedBy(bed.group.controller, bed.group.route(), RendezvousRequest::Resolve{}, bed.now() + 31);
         },
         PairingError::expired},
        {"replayed nonce",
         [](RendezvousPresentHostBed& present) {
             auto request = present.controllerRequest(RendezvousRequest::Resolve{});
             // The first exchange uses up the nonce. Sending the identical signed request again
             // makes the directory report it as already seen.
             present.bed.exchange(request);
             return request;
         },
         PairingError::invalidProof},
        {"device of another group",
         [](RendezvousPresentHostBed& present) {
             auto& bed = present.bed;
             return rendezvousSignedBy(bed.otherGroup.controller, bed.group.route(), RendezvousRequest::Resolve{}, bed.now());
         },
         PairingError::unauthorized},
        {"unknown group",
         [](RendezvousPresentHostBed& present) {
             auto& bed = present.bed;
             // The host ID is real but the group ID is random, so the directory finds no group.
             // The answer is the same as for a device outside a known group.
             AccessRoute route{AccessRoute::Paired{UUID::random(), bed.group.hostID}};
             return rendezvousSignedBy(bed.group.controller, route, RendezvousRequest::Resolve{}, bed.now());
         },
         PairingError::unauthorized},
        {"controller withdrawing the host's lease",
         [](RendezvousPresentHostBed& present) { return present.controllerRequest(present.host.withdrawal()); },
         PairingError::unauthorized},
        {"heartbeat over HTTP", [](RendezvousPresentHostBed& present) { return present.host.heartbeatRequest({}); },
         PairingError::invalidProof},
        {"host not present",
         [](RendezvousPresentHostBed& present) {
             auto& bed = present.bed;
             // The host withdraws its own lease first, which leaves the group known but nobody
             // present.
             bed.exchange(rendezvousSignedBy(bed.group.host, bed.group.route(), present.host.withdrawal(), bed.now()));
             return present.controllerRequest(RendezvousRequest::Resolve{});
         },
         PairingError::unavailable},
        {"session already granted",
         [](RendezvousPresentHostBed& present) {
             UUID sessionID = UUID::random();
             present.bed.exchange(present.controllerRequest(RendezvousRequest::Connect{sessionID}));
             // Same session ID but a newly built request with its own nonce, so it gets past the
             // replay check and fails on the session.
             return present.controllerRequest(RendezvousRequest::Connect{sessionID});
         },
         PairingError::conflict},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.label);
        RendezvousPresentHostBed present;
        auto& bed = present.bed;
        // The bystander comes from the other group and is registered before the bad request is
        // sent, so its lease is live at the time of the refusal.
        TestHost bystander(bed, bed.otherGroup.host, bed.otherGroup.route());
        bystander.registerLease();
        bystander.heartbeat();

        auto request = refusal.request(present);
        EXPECT_EQ(bed.refusal(request), refusal.expected);

        auto resolve = rendezvousSignedBy(bed.otherGroup.controller, bed.otherGroup.route(), RendezvousRequest::Resolve{},
                                bed.now());
        EXPECT_TRUE(std::holds_alternative<RendezvousResponse::Direct>(bed.exchange(resolve)));
    }
}

// A body that cannot be read as a request has no payload to answer, so it gets a plain HTTP 400,
// unlike the refusals above, which arrive with status 200.
TEST(RendezvousExchange, AnswersUndecodableAndOversizedBodiesWith400) {
    RendezvousTestBed bed;
    EXPECT_EQ(bed.rendezvous.path, "/v3/rendezvous");
    EXPECT_EQ(bed.rendezvous.maximumBodyBytes, RendezvousRequest::maximumMessageBytes);
    // The oversized body is one byte longer than the limit.
    std::vector<std::pair<const char*, Bytes>> bodies{
        {"empty", {}},
        {"not JSON", bytesOf("resolve")},
        {"wrong shape", bytesOf("{\"payload\":{},\"signerID\":1}")},
        {"oversized", Bytes(RendezvousRequest::maximumMessageBytes + 1, ' ')},
    };
    for (auto& [label, body] : bodies) {
        SCOPED_TRACE(label);
        service::ServiceRequest request;
        request.target = "/v3/rendezvous";
        request.body = body;
        // Goes through postBody() because post() would sign and encode a well-formed request.
        EXPECT_EQ(bed.postBody(std::move(request)).status, 400u);
    }
}

}  // namespace
}  // namespace vantely::testing
