/*
 * Four tests each run against their own service process, on an unused port with its state in a
 * temporary directory, and reach it through a client that checks the certificate. Three of them
 * begin with a pairing: an enrolment, a claim and, where the test goes that far, its admission
 * into the owner's group. The route taken from a pairing lets a host register a lease and a
 * controller ask for a relay session, which each side joins with its own allocation. Records are
 * compared as canonical JSON, so a check covers everything they encode.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Subprocess.hpp"

// The real vantely-access-service on loopback with a test authority's
// certificate, met over HTTPS and WSS as the devices meet it.

namespace vantely::testing {
namespace {

// Members are built in declaration order and later ones use earlier ones: authority_ takes its
// path from directory_, and client_ takes port_. Destruction runs in reverse, so service_ goes
// before the directory holding its files.
class ServiceEndToEnd : public ::testing::Test {
protected:
    static constexpr const char* hostName = "access.vantely.app";

    void SetUp() override {
        ASSERT_TRUE(makeTestAuthority(directory_, hostName));
        start();
    }

    /// Starts the service on the test's port and state file and waits until it listens.
    void start() {
        service_ = std::make_unique<ServiceStandIn>(directory_, "127.0.0.1:" + std::to_string(port_), true);
        ASSERT_TRUE(service_->answers(client_));
    }

    /// Ends the service with SIGKILL, nothing of it running to an orderly end.
    void crash() { EXPECT_EQ(service_->process().crash(), 128 + SIGKILL); }

    TemporaryDirectory directory_;
    // Picked once per test, so a restarted service is found at the address client_ already holds.
    std::uint16_t port_ = unusedLoopbackPort();
    // Takes a path at construction, before SetUp has made the authority in that directory.
    ScopedCertificateAuthority authority_{directory_.file("ca.pem")};
    std::unique_ptr<ServiceStandIn> service_;
    ServiceTestClient client_{ServiceTestAddress{hostName, port_, "127.0.0.1", true}};
};

TEST_F(ServiceEndToEnd, TheTestClientRefusesWhatADeviceWouldRefuse) {
    const ServiceTestClient otherName{ServiceTestAddress{"other.vantely.app", port_, "127.0.0.1", true}};
    // A random id matches no invitation, yet the service still answers with status 200, which the
    // closing request relies on.
    const auto inspectUnknown = bytesOf(coding::canonicalJSON(PairingCommand{PairingCommand::Inspect{UUID::random()}}));
    struct Case {
        const char* label;
        // Deferred in a function so that the exception is raised inside EXPECT_ANY_THROW, not
        // while the table is built.
        std::function<void()> attempt;
    };
    const std::vector<Case> cases{
        {"a certificate for another name", [&] { otherName.post("/v1/pairing", inspectUnknown, 4096); }},
        {"a certificate of an authority it does not trust",
         [&] {
             // Lasts only for this attempt: the throw unwinds it, and the later requests trust the
             // test authority again.
             ScopedCertificateAuthority none("/dev/null");
             client_.post("/v1/pairing", inspectUnknown, 4096);
         }},
        {"a reply over its bound", [&] { client_.post("/v1/pairing", inspectUnknown, 8); }},
        {"a socket route that does not speak the subprotocol offered",
         [&] { client_.openSocket("/v3/control/0", std::string(service_subprotocol::relay), 4096); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_ANY_THROW(test.attempt());
    }
    // The same request within its bounds is answered: the refusals were the client's.
    EXPECT_EQ(client_.post("/v1/pairing", inspectUnknown, 4096).status, 200u);
}

TEST_F(ServiceEndToEnd, PairingOverHTTPSAdmitsTheClaimantIntoTheOwnersGroup) {
    ServicePairing pairing(client_);
    pairing.enrol();
    pairing.fileClaim();
    EXPECT_EQ(pairing.status(pairing.claimant, PairingQuery::Operation::claimantStatus).state,
              EnrollmentStatus::waiting);

    auto admitted = pairing.admit();
    auto approved = pairing.status(pairing.claimant, PairingQuery::Operation::claimantStatus);
    EXPECT_EQ(approved.state, EnrollmentStatus::approved);
    ASSERT_TRUE(approved.group);
    // The group the claimant fetches must be the very one the admission returned.
    EXPECT_EQ(coding::canonicalJSON(*approved.group), coding::canonicalJSON(admitted));

    auto group = admitted.verify();
    EXPECT_EQ(group.administrator, pairing.owner.device);
    EXPECT_EQ(group.hostDevice(group.hostID), std::optional(pairing.owner.device));
    EXPECT_EQ(group.hostID, pairing.genesis.payload.hostID);
    EXPECT_TRUE(group.authorizes(pairing.claimant.device, pairing.genesis.payload.hostID));
    EXPECT_EQ(group.members.size(), 2u);
}

TEST_F(ServiceEndToEnd, AHostAndItsControllerMeetOnARelaySessionThatSurvivesADroppedSide) {
    ServicePairing pairing(client_);
    pairing.pair();
    const auto route = pairing.route();

    ServiceTestHost host(client_, pairing.owner, route);
    auto ready = host.registerLease();
    EXPECT_EQ(ready.observedAddress, std::optional<std::string>("127.0.0.1"));
    EXPECT_TRUE(host.readiness.carrierSupported);
    auto presence = host.heartbeat();

    auto resolved = serviceRendezvous(client_, pairing.claimant.sign(serviceRendezvousRequest(
                                                   route, pairing.claimant.device, RendezvousRequest::Resolve{})));
    const auto& offer = expectCase<RendezvousResponse::Direct>(resolved).value;
    offer.presence.request.verify(pairing.owner.device.publicKey, pairing.owner.device.id);
    // The offer rests on the host's last heartbeat, its end counted from the hand-out.
    EXPECT_EQ(coding::canonicalJSON(offer.presence.request), coding::canonicalJSON(presence.request));
    EXPECT_EQ(offer.presence.leaseID, host.leaseID);

    // The controller picks the session id; finding it again in the host's offer shows that both
    // ends were given the same session.
    const UUID sessionID = UUID::random();
    auto connect = pairing.claimant.sign(
        serviceRendezvousRequest(route, pairing.claimant.device, RendezvousRequest::Connect{sessionID}));
    auto connected = serviceRendezvous(client_, connect);
    const auto allocation = expectCase<RendezvousResponse::Allocation>(connected).value;
    // Checks the allocation against the request as signed, at the current time.
    checkRelayAllocation(allocation, {route, sessionID, connect.payload, pairing.owner.device}, runtime::wallSeconds());
    EXPECT_EQ(allocation.carrierVersion, std::optional<std::int64_t>(1));
    const auto hostOffer = host.nextOffer();
    EXPECT_EQ(hostOffer.role, RelayRole::host);
    EXPECT_EQ(hostOffer.sessionID, sessionID);
    EXPECT_EQ(hostOffer.relayShard, allocation.relayShard);

    {
        ServiceRelaySide hostSide(client_, hostOffer, pairing.owner);
        ServiceRelaySide controllerSide(client_, allocation, pairing.claimant);
        EXPECT_EQ(hostSide.ready.carrierEpoch, std::optional<std::uint64_t>(0));
        // 16 << 20 is 16,777,216 bytes, sent first from host to controller and then back.
        constexpr std::uint64_t eachWay = 16 << 20;
        auto [sentToController, receivedByController] = carryPattern(hostSide, controllerSide, eachWay);
        EXPECT_EQ(receivedByController, sentToController);
        auto [sentToHost, receivedByHost] = carryPattern(controllerSide, hostSide, eachWay);
        EXPECT_EQ(receivedByHost, sentToHost);

        // Dropped without a close code. The other side is told to restart the epoch, so the
        // session can still be rejoined.
        hostSide.socket().drop();
        EXPECT_EQ(serviceCloseCode(controllerSide.socket()), websocket_close::epochRestart);
    }

    // Both sides rejoin with the allocations they already hold. One drop moves the epoch from 0 to
    // 1 once, although two sides attach again.
    ServiceRelaySide controllerAgain(client_, allocation, pairing.claimant, true);
    ServiceRelaySide hostAgain(client_, hostOffer, pairing.owner, true);
    EXPECT_EQ(controllerAgain.ready.carrierEpoch, std::optional<std::uint64_t>(1));
    EXPECT_EQ(hostAgain.ready.carrierEpoch, std::optional<std::uint64_t>(1));
    auto [sent, received] = carryPattern(hostAgain, controllerAgain, 1 << 20);
    EXPECT_EQ(received, sent);
    auto [sentBack, receivedBack] = carryPattern(controllerAgain, hostAgain, 1 << 20);
    EXPECT_EQ(receivedBack, sentBack);

    // A normal close, unlike the drop above, ends the session for the other side too.
    controllerAgain.socket().close(websocket_close::normal);
    EXPECT_EQ(serviceCloseCode(hostAgain.socket()), websocket_close::sessionEnded);
}

TEST_F(ServiceEndToEnd, AKilledServiceRestartedOnItsStateKeepsGroupsInvitationsAndShares) {
    ServicePairing pairing(client_);
    pairing.enrol();
    pairing.fileClaim();
    // Valid for 600 seconds from now, so it is still current when inspected after the restart.
    auto share = pairing.owner.sign(TemporaryInvitation::make(UUID::random(), pairing.owner.device,
                                                              runtime::wallSeconds(), runtime::wallSeconds() + 600));
    auto publish = [&](TemporarySharingCommand command) {
        return postServiceCommand<TemporarySharingReply>(client_, "/v1/sharing", command,
                                                         TemporarySharingReply::maximumMessageBytes);
    };
    expectCase<TemporarySharingReply::Ok>(publish({TemporarySharingCommand::Publish{share}}).value);
    // Taken before the kill, as the reference for what the restarted service must return.
    const auto groupBefore = coding::canonicalJSON(pairing.group(pairing.owner));

    crash();
    start();

    EXPECT_EQ(coding::canonicalJSON(pairing.group(pairing.owner)), groupBefore);
    // Asked as the owner this time, whose answer must carry the pending claim that the admission
    // below depends on.
    auto waiting = pairing.status(pairing.owner, PairingQuery::Operation::ownerStatus);
    EXPECT_EQ(waiting.state, EnrollmentStatus::waiting);
    ASSERT_TRUE(waiting.claim);
    EXPECT_EQ(coding::canonicalJSON(*waiting.claim), coding::canonicalJSON(*pairing.claim));
    auto inspected = publish({TemporarySharingCommand::Inspect{share.payload.id}});
    EXPECT_EQ(coding::canonicalJSON(expectCase<TemporarySharingReply::Invitation>(inspected.value).value),
              coding::canonicalJSON(share));
    // The invitation goes on from where it stood: the owner admits the claim.
    EXPECT_TRUE(pairing.admit().verify().authorizes(pairing.claimant.device, pairing.genesis.payload.hostID));
}

}  // namespace
}  // namespace vantely::testing
