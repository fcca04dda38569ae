/*
 * Exercises the control connections a host keeps with the rendezvous service, on a test bed whose
 * clock the tests advance by hand. A host connects to its route's shard, reads a challenge, and
 * sends a signed request together with a signed proof made from that request and challenge;
 * heartbeats then follow on the same connection. The first tests cover accepted use: lease,
 * refresh, replacement and source probe. The last one runs a table of single broken rules, each on
 * a new bed, and checks both the close code and that a host of another group can still be
 * resolved. Timed steps call settle before each advance.
 */
#include <gtest/gtest.h>

#include "tests/AccessService/RendezvousTestBed.hpp"

namespace vantely::testing {
namespace {

TEST(HostControl, RegistersAndPublishesHeartbeatsAsTheHostChecksThem) {
    RendezvousTestBed bed;
    TestHost host(bed, bed.group.host, bed.group.route());
    host.registerLease();
    EXPECT_EQ(host.readiness.observedAddress, std::optional<std::string>("198.20.0.10"));
    EXPECT_TRUE(host.readiness.carrierSupported);
    EXPECT_TRUE(host.readiness.sourceObservations);
    EXPECT_GT(host.readiness.leaseRemaining, 0s);

    // Takes sequence 1 and publishes no candidates, so the next heartbeat must carry 2.
    host.heartbeat();
    auto second = host.heartbeat({{"198.20.0.10", 50000}, {"198.20.0.10", 50001}});
    EXPECT_EQ(std::get<RendezvousRequest::Heartbeat>(second.request.payload.operation).sequence, 2u);
    EXPECT_EQ(second.leaseID, host.leaseID);
    // The expiry the host sees may be earlier than the maximum presence, but never later, counted
    // from the bed's present time.
    EXPECT_LE(second.expiresAt, bed.now() + RelayAllocation::maximumPresenceSeconds);

    // Ping and pong are text frames with fixed contents; the reply is checked for its frame kind
    // as well as its words.
    bed.sendText(host.connection, host_control::pingText);
    auto pong = bed.receive(host.connection);
    auto& message = std::get<service::SocketMessage>(pong);
    EXPECT_FALSE(message.binary);
    EXPECT_EQ(std::string(message.data.begin(), message.data.end()), host_control::pongText);
}

// Heartbeats do not extend the lease: both Refresh events are answered, yet the connection still
// closes when the 100 s from registration are over. The close is normal, unlike the goingAway of a
// host that stopped answering.
TEST(HostControl, AsksForAHeartbeatEveryPeriodAndClosesAtTheEndOfTheLease) {
    service::RendezvousLimits limits;
    limits.leaseSeconds = 100;
    RendezvousTestBed bed(limits);
    TestHost host(bed, bed.group.host, bed.group.route());
    host.registerLease();
    bed.settle(1);
    bed.advance(limits.refresh);
    EXPECT_TRUE(std::holds_alternative<HostControlEvent::Refresh>(bed.readEvent(host.connection).value));
    host.heartbeat();
    bed.settle(1);
    bed.advance(limits.refresh);
    EXPECT_TRUE(std::holds_alternative<HostControlEvent::Refresh>(bed.readEvent(host.connection).value));
    host.heartbeat();
    bed.settle(1);
    // The last step has to land on the end of the lease. With a refresh period of 45 s, 45 + 45 +
    // 10 = 100; a changed period or lease needs a changed step here.
    bed.advance(10s);
    EXPECT_EQ(bed.closeCode(host.connection), websocket_close::normal);
}

// Both hosts use the same device and route, so the second registration takes over instead of being
// refused. The older connection is closed as normal, and the heartbeat shows that the new lease is
// in working order.
TEST(HostControl, ANewRegistrationReplacesTheRoutesLease) {
    RendezvousTestBed bed;
    TestHost first(bed, bed.group.host, bed.group.route());
    first.registerLease();
    TestHost second(bed, bed.group.host, bed.group.route());
    second.registerLease();
    EXPECT_EQ(bed.closeCode(first.connection), websocket_close::normal);
    second.heartbeat();
}

TEST(HostControl, AProbeGetsOneObservationOfItsSourceAddress) {
    RendezvousTestBed bed;
    TestHost host(bed, bed.group.host, bed.group.route());
    host.registerLease();
    host.heartbeat();

    auto probe = bed.connect(static_cast<std::uint32_t>(bed.group.route().shardIndex()), "198.20.7.7");
    auto challenge = readProbeChallenge(ControlSocketMessage{ControlSocketMessage::Kind::data, bed.receiveData(probe)});
    auto observe = RendezvousTestBed::request(bed.group.route(), bed.group.host.device,
                                              RendezvousRequest::ObserveSource{host.leaseID, {50000, 50001}}, bed.now());
    auto signedObserve = bed.group.host.sign(observe);
    // The proof ties the request to this connection's challenge, so it can be made only after the
    // challenge is read. Request and proof are signed separately, both by the host's device.
    HostControlProof proof = makeHostControlProof(observe, challenge, bed.now());
    bed.sendData(probe, encodeHostControlRegistration({signedObserve, bed.group.host.sign(proof)}));
    auto observation = readProbeObservation(ControlSocketMessage{ControlSocketMessage::Kind::data, bed.receiveData(probe)},
                                            signedObserve, bed.now());
    EXPECT_EQ(observation.address, "198.20.7.7");
    EXPECT_EQ(bed.closeCode(probe), websocket_close::normal);
    // The observation holds one address, and the request named two ports, 50000 and 50001, so two
    // candidates result.
    auto candidates = observation.candidates(bed.group.route(), bed.group.host.device, host.leaseID, bed.now());
    EXPECT_EQ(candidates.size(), 2u);
}

/// One refused registration or heartbeat: what the host does wrong.
struct ControlRefusal {
    const char* label;
    // Receives the bed, the host under test and the bystander, in that order. The host arrives
    // unconnected, and the function must leave its connection set, since the loop reads the close
    // code from there.
    std::function<void(RendezvousTestBed&, TestHost&, TestHost&)> act;
    std::uint16_t expectedClose;
};

/// Registers `host` with a registration changed by `change` (applied to the
/// request payload before signing) and an optional change of the proof.
void controlRegisterChanged(RendezvousTestBed& bed, TestHost& host, const TestDevice& signer, AccessRoute route,
                     std::uint32_t index, std::function<void(RendezvousRequest&)> change,
                     std::function<void(HostControlProof&)> changeProof = {}) {
    host.connection = bed.connect(index);
    auto challenge = bed.readChallenge(host.connection);
    auto open = RendezvousTestBed::request(route, signer.device, RendezvousRequest::Open{host.leaseID}, bed.now());
    // Changed before the proof is made, so the digest and both signatures fit the altered request
    // and only the intended rule is broken.
    if (change) change(open);
    HostControlProof proof = makeHostControlProof(open, challenge, bed.now());
    // Changed after it is made but before it is signed, so a wrong challenge or digest arrives
    // under a valid signature.
    if (changeProof) changeProof(proof);
    bed.sendData(host.connection, PairingCrypto::canonicalJSON(HostControlRegistration{signer.sign(open), signer.sign(proof)}));
}

std::uint32_t controlShardOf(const AccessRoute& route) { return static_cast<std::uint32_t>(route.shardIndex()); }

TEST(HostControl, RefusesEveryBrokenRuleAndLeavesOtherHostsAlone) {
    std::vector<ControlRefusal> refusals{
        {"bad signature",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.connection = bed.connect(controlShardOf(bed.group.route()));
             auto challenge = bed.readChallenge(host.connection);
             auto open = RendezvousTestBed::request(bed.group.route(), bed.group.host.device,
                                                    RendezvousRequest::Open{host.leaseID}, bed.now());
             auto signedOpen = bed.group.host.sign(open);
             // Altered after signing, by one second only, so the time stays plausible. The proof
             // below is made over the altered payload and matches it, which leaves the request's
             // signature as the one thing wrong.
             signedOpen.payload.issuedAt -= 1;
             auto proof = bed.group.host.sign(makeHostControlProof(signedOpen.payload, challenge, bed.now()));
             bed.sendData(host.connection, PairingCrypto::canonicalJSON(HostControlRegistration{signedOpen, proof}));
         },
         websocket_close::policyViolation},
        {"proof for another challenge",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             controlRegisterChanged(bed, host, bed.group.host, bed.group.route(), controlShardOf(bed.group.route()), {},
                             [](HostControlProof& proof) { proof.challenge = Bytes(32, 1); });
         },
         websocket_close::policyViolation},
        {"proof over another request",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             controlRegisterChanged(bed, host, bed.group.host, bed.group.route(), controlShardOf(bed.group.route()), {},
                             [](HostControlProof& proof) { proof.requestDigest = Bytes(32, 2); });
         },
         websocket_close::policyViolation},
        {"stale issuedAt",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             controlRegisterChanged(bed, host, bed.group.host, bed.group.route(), controlShardOf(bed.group.route()),
                             [&](RendezvousRequest& open) { open.issuedAt = bed.now() - 91; });
         },
         websocket_close::policyViolation},
        {"future issuedAt",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             controlRegisterChanged(bed, host, bed.group.host, bed.group.route(), controlShardOf(bed.group.route()),
                             [&](RendezvousRequest& open) { open.issuedAt = bed.now() + 31; });
         },
         websocket_close::policyViolation},
        {"replayed nonce",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             // The earlier registration succeeds and uses up the nonce. Without the reuse, the
             // second one would simply replace its lease, as the replacement test shows.
             TestHost earlier(bed, bed.group.host, bed.group.route());
             earlier.registerLease();
             controlRegisterChanged(bed, host, bed.group.host, bed.group.route(), controlShardOf(bed.group.route()),
                             [&](RendezvousRequest& open) { open.nonce = earlier.openRequest.nonce; });
         },
         websocket_close::policyViolation},
        {"unauthorised device",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             // The controller names itself in the request and signs with its own key, so the
             // signatures hold; it is refused because it is not the route's host.
             controlRegisterChanged(bed, host, bed.group.controller, bed.group.route(), controlShardOf(bed.group.route()), {});
         },
         websocket_close::policyViolation},
        {"wrong shard index",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             // Modulo 4 keeps the index in range: shard 3 becomes 0, and a route's own shard is
             // never chosen.
             controlRegisterChanged(bed, host, bed.group.host, bed.group.route(), (controlShardOf(bed.group.route()) + 1) % 4, {});
         },
         websocket_close::policyViolation},
        {"heartbeat instead of open",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             controlRegisterChanged(bed, host, bed.group.host, bed.group.route(), controlShardOf(bed.group.route()),
                             [&](RendezvousRequest& open) {
                                 open.operation = RendezvousRequest::Heartbeat{host.leaseID, 1, {}};
                             });
         },
         websocket_close::policyViolation},
        {"oversize registration",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.connection = bed.connect(controlShardOf(bed.group.route()));
             bed.readChallenge(host.connection);
             bed.sendData(host.connection, Bytes(host_control::maximumRegistrationBytes + 1, '{'));
         },
         websocket_close::policyViolation},
        {"undecodable registration",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.connection = bed.connect(controlShardOf(bed.group.route()));
             bed.readChallenge(host.connection);
             bed.sendData(host.connection, bytesOf("{\"proof\":1}"));
         },
         websocket_close::policyViolation},
        {"no registration within 15 s",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.connection = bed.connect(controlShardOf(bed.group.route()));
             bed.readChallenge(host.connection);
             // Two connections are open, the bystander's and this one, hence 2. The steps of 14 s
             // and 1 s add up to the 15 s limit.
             bed.settle(2);
             bed.advance(14s);
             bed.settle(2);
             bed.advance(1s);
         },
         websocket_close::policyViolation},
        {"more than 8 candidates",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.registerLease();
             std::vector<DirectRouteCandidate> candidates;
             // Ports 50000 to 50008 make nine candidates, one over the limit, all public and
             // distinct so that only the count is wrong.
             for (std::uint16_t port = 50000; port < 50009; ++port) candidates.push_back({"198.20.0.10", port});
             bed.sendData(host.connection, PairingCrypto::canonicalJSON(host.heartbeatRequest(candidates)));
         },
         websocket_close::policyViolation},
        {"non-public candidate",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.registerLease();
             bed.sendData(host.connection,
                          PairingCrypto::canonicalJSON(host.heartbeatRequest({{"192.168.1.2", 50000}})));
         },
         websocket_close::policyViolation},
        {"duplicate candidate",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.registerLease();
             // Address and port both repeat; the same address with two different ports is accepted
             // in the first test.
             bed.sendData(host.connection, PairingCrypto::canonicalJSON(host.heartbeatRequest(
                                               {{"198.20.0.10", 50000}, {"198.20.0.10", 50000}})));
         },
         websocket_close::policyViolation},
        {"sequence not one more",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.registerLease();
             host.heartbeat();
             // Skips a number: after heartbeat 1 the next request carries 3 where 2 is due.
             host.sequence += 1;
             bed.sendData(host.connection, PairingCrypto::canonicalJSON(host.heartbeatRequest({})));
         },
         websocket_close::policyViolation},
        {"heartbeat for another lease",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.registerLease();
             // Replaced after registration, so the heartbeat is well signed but names a lease this
             // connection never opened.
             host.leaseID = UUID::random();
             bed.sendData(host.connection, PairingCrypto::canonicalJSON(host.heartbeatRequest({})));
         },
         websocket_close::policyViolation},
        {"text other than ping",
         [](RendezvousTestBed& bed, TestHost& host, TestHost&) {
             host.registerLease();
             bed.sendText(host.connection, "vantely-control-ping-v2");
         },
         websocket_close::policyViolation},
        {"idle for 150 s",
         [](RendezvousTestBed& bed, TestHost& host, TestHost& bystander) {
             host.registerLease();
             host.heartbeat();
             // Three periods of 45 s and a final 15 s make 150 s since the host's last heartbeat.
             // The host's events are read but left unanswered, while the bystander answers at 45,
             // 90 and 135 s and so is only 15 s idle at the end.
             for (int period = 0; period < 3; ++period) {
                 bed.settle(2);
                 bed.advance(45s);
                 bed.readEvent(host.connection);
                 bed.readEvent(bystander.connection);
                 bystander.heartbeat();
             }
             bed.settle(2);
             bed.advance(15s);
         },
         websocket_close::goingAway},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.label);
        // A new bed for each row keeps used nonces, leases and clock time from reaching the next
        // one.
        RendezvousTestBed bed;
        TestHost bystander(bed, bed.otherGroup.host, bed.otherGroup.route());
        bystander.registerLease();
        bystander.heartbeat();

        TestHost host(bed, bed.group.host, bed.group.route());
        refusal.act(bed, host, bystander);
        EXPECT_EQ(bed.closeCode(host.connection), refusal.expectedClose);

        // The other host's lease goes on as before.
        auto resolve = bed.otherGroup.controller.sign(RendezvousTestBed::request(
            bed.otherGroup.route(), bed.otherGroup.controller.device, RendezvousRequest::Resolve{}, bed.now()));
        // A Direct answer needs the bystander's lease and published heartbeat to be still in
        // force, so it would show a refusal that disturbed more than its own connection.
        auto result = bed.exchange(resolve);
        EXPECT_TRUE(std::holds_alternative<RendezvousResponse::Direct>(result));
    }
}

}  // namespace
}  // namespace vantely::testing
