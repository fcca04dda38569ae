/*
 * Drives the temporary sharing route with signed commands and checks both its replies and the
 * sessions it ends. The fixture posts each command through the harness, where a refusal is still a
 * 200 reply that carries a PairingError. A callback given to the route records the access routes
 * whose sessions should end, and the tests read that list to tell an effective withdrawal from a
 * refused one. Time comes from the harness clock, so expiry is reached by advancing it.
 */
#include "AccessService/Sharing/SharingEndpoint.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"
#include "tests/AccessService/ServiceStoreFixtures.hpp"

namespace vantely::testing {
namespace {

using Command = TemporarySharingCommand;
using Reply = TemporarySharingReply;

// Members are initialized from top to bottom, so the harness and database must stay above `route`,
// which is built from them. The callback captures `this`, which ties the route to this fixture's
// lifetime.
struct SharingEndpoint : ::testing::Test {
    ServiceStoreHarness harness;
    std::shared_ptr<service::ServiceDatabase> database = harness.open();
    // Locked because the route runs on the database's thread while the test reads the list from
    // its own.
    runtime::LockedState<std::vector<AccessRoute>> endedRoutes;
    service::PostRoute route = service::sharingRoute(
        database, harness.clock,
        service::RelaySessions{[](service::RelaySessionGrant) {}, [](const UUID&) {},
                               [this](const AccessRoute& ended) {
                                   endedRoutes.withLock([&](auto& routes) { routes.push_back(ended); });
                               }});
    TestDevice host = TestDevice::make("Sharing Mac");
    TestDevice stranger = TestDevice::make("Stranger's Mac");

    TemporaryInvitation invitation(std::int64_t lifetime = 600) const {
        return TemporaryInvitation::make(UUID::random(), host.device, harness.now(), harness.now() + lifetime);
    }
    Reply send(Command command) { return harness.send<Reply>(route, command); }
    std::optional<PairingError> refusalOf(Command command) { return failureOf(send(std::move(command))); }
    // The withdrawal carries the whole signed share, so it can be judged even when the service
    // holds no such share. `signer` is separate from the host so that a test can sign with the
    // wrong key.
    Command withdrawal(const SignedPairing<TemporaryInvitation>& shared, const TestDevice& signer) const {
        return {Command::Withdraw{signer.sign(TemporaryInvitationWithdrawal{shared, harness.now()})}};
    }
    // Returns a copy taken under the lock, so comparing it needs no lock.
    std::vector<AccessRoute> ended() const {
        return endedRoutes.withLock([](const auto& routes) { return routes; });
    }
};

TEST_F(SharingEndpoint, PublishedSharesAreInspectedUntilWithdrawnAndTheirSessionsEnd) {
    auto shared = host.sign(invitation());
    EXPECT_TRUE(std::holds_alternative<Reply::Ok>(send({Command::Publish{shared}}).value));
    // The same invitation again, even signed anew, is accepted.
    EXPECT_TRUE(std::holds_alternative<Reply::Ok>(send({Command::Publish{host.sign(shared.payload)}}).value));
    auto inspected = send({Command::Inspect{shared.payload.id}});
    ASSERT_TRUE(std::holds_alternative<Reply::Invitation>(inspected.value));
    EXPECT_EQ(coding::canonicalJSON(std::get<Reply::Invitation>(inspected.value).value), coding::canonicalJSON(shared));
    EXPECT_TRUE(ended().empty());

    EXPECT_TRUE(std::holds_alternative<Reply::Ok>(send(withdrawal(shared, host)).value));
    // The ended route names the share and its host device, which is how the service tells the
    // relay whose sessions to end.
    std::vector<AccessRoute> expected{AccessRoute{AccessRoute::Temporary{shared.payload.id, host.device.id}}};
    EXPECT_EQ(ended(), expected);
    // A withdrawn id stays used up: publishing the same signed share again does not revive it.
    EXPECT_EQ(refusalOf({Command::Inspect{shared.payload.id}}), PairingError::expired);
    EXPECT_EQ(refusalOf({Command::Publish{shared}}), PairingError::expired);
    // Withdrawing again, or a share the service never held, still ends its sessions.
    EXPECT_TRUE(std::holds_alternative<Reply::Ok>(send(withdrawal(shared, host)).value));
    EXPECT_TRUE(std::holds_alternative<Reply::Ok>(send(withdrawal(host.sign(invitation()), host)).value));
    // One entry from the first withdrawal, one from repeating it, and one for the share that was
    // never published.
    EXPECT_EQ(ended().size(), 3u);
}

TEST_F(SharingEndpoint, ASharesEndIsItsExpiry) {
    auto shared = host.sign(invitation(30));
    EXPECT_TRUE(std::holds_alternative<Reply::Ok>(send({Command::Publish{shared}}).value));
    // With a life of 30 seconds, the share is readable at second 29 and gone at second 30, when
    // the clock equals expiresAt.
    harness.advance(29);
    EXPECT_TRUE(std::holds_alternative<Reply::Invitation>(send({Command::Inspect{shared.payload.id}}).value));
    harness.advance(1);
    EXPECT_EQ(refusalOf({Command::Inspect{shared.payload.id}}), PairingError::expired);
}

TEST_F(SharingEndpoint, RefusedCommandsGetTheirFailureAndHarmNothing) {
    auto published = host.sign(invitation());
    EXPECT_TRUE(std::holds_alternative<Reply::Ok>(send({Command::Publish{published}}).value));
    // Edits a valid invitation and only then signs it as the host, so a refusal comes from the
    // content and not from a broken signature.
    auto changed = [&](auto change) {
        auto payload = invitation();
        change(payload);
        return Command{Command::Publish{host.sign(payload)}};
    };
    auto forged = host.sign(invitation());
    forged.signature = stranger.sign(forged.payload).signature;
    // Keeps the published id but ends one second earlier. It is valid by itself, so only the clash
    // with the stored share can refuse it.
    auto otherContent = published.payload;
    otherContent.expiresAt -= 1;
    struct Case {
        const char* name;
        Command command;
        PairingError refusal;
    };
    // Each row breaks one rule. "Already ended" moves both times back 600 seconds, so the share
    // expires exactly now, and "too far ahead" moves both forward 91 seconds, which leaves the 600
    // second life intact and makes the late start the reason.
    const Case cases[] = {
        {"signed by another key", {Command::Publish{forged}}, PairingError::invalidSignature},
        {"living 601 seconds", changed([](auto& i) { i.expiresAt = i.createdAt + 601; }), PairingError::invalidProof},
        {"from an iPad", changed([](auto& i) { i.host.kind = PairingDevice::Kind::iPad; }), PairingError::invalidProof},
        {"in the machine realm", changed([](auto& i) { i.realm = HostAccessRealm::machine; }),
         PairingError::invalidProof},
        {"already ended", changed([](auto& i) { i.createdAt -= 600, i.expiresAt -= 600; }), PairingError::expired},
        {"ending too far ahead", changed([](auto& i) { i.createdAt += 91, i.expiresAt += 91; }),
         PairingError::invalidProof},
        {"other content under a published id", {Command::Publish{host.sign(otherContent)}}, PairingError::conflict},
        {"inspect of a share never published", {Command::Inspect{UUID::random()}}, PairingError::invalidLink},
        {"withdrawal signed by a stranger", withdrawal(published, stranger), PairingError::invalidSignature},
        {"withdrawal of other content under a published id", withdrawal(host.sign(otherContent), host),
         PairingError::conflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(c.command), c.refusal);
    }
    // Two of the refused commands were withdrawals of the published share, yet no session ended
    // and the share can still be inspected.
    EXPECT_TRUE(ended().empty());
    EXPECT_TRUE(std::holds_alternative<Reply::Invitation>(send({Command::Inspect{published.payload.id}}).value));

    // A body that does not decode to a command gets a 400 instead of a 200 with a failure inside.
    for (const auto* body : {"{}", R"({"publish":{"_0":{}}})", "not json"})
        EXPECT_EQ(harness.post(route, bytesOf(body)).status, 400u) << body;
    // The spaces are not valid JSON either, so a 413 shows that the size is judged before the
    // content.
    EXPECT_EQ(harness.post(route, Bytes(service::maximumSharingBodyBytes + 1, ' ')).status, 413u);
}

}  // namespace
}  // namespace vantely::testing
