#include <algorithm>
#include <future>
#include <system_error>

#include <unistd.h>

#include "AccessService/Records/RequestDigestLog.hpp"
#include "Platform/Crypto/Hashing.hpp"
#include "tests/AccessService/PairingEndpointFixtures.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

std::string canonicalText(const auto& value) { return coding::canonicalJSON(value); }

TEST_F(PairingFlow, OwnerEnrolmentAndClaimantJoinEndWithTheClaimantAdmitted) {
    enrol();
    auto inspected = expectCase<PairingReply::Invitation>(send({PairingCommand::Inspect{invitationID()}}));
    link.verifyGenesis(inspected.genesis);
    EXPECT_EQ(canonicalText(inspected.invitation), canonicalText(invitation));
    ASSERT_TRUE(inspected.policy);
    EXPECT_EQ(inspected.policy->verify().members.size(), 1u);

    auto claim = makeClaim(claimant);
    expectCase<PairingReply::Ok>(send(claimCommand(claim)));
    EXPECT_EQ(claimantStatus(claim).state, EnrollmentStatus::waiting);
    EXPECT_FALSE(claimantStatus(claim).group);

    auto waiting = ownerStatus();
    EXPECT_EQ(waiting.state, EnrollmentStatus::waiting);
    ASSERT_TRUE(waiting.claim && waiting.group);
    link.verifyClaim(*waiting.claim, invitation.payload);
    EXPECT_EQ(waiting.claim->payload.confirmationCode(), claim.payload.confirmationCode());

    auto admitted = expectCase<PairingReply::Group>(send({PairingCommand::Mutate{admission(*waiting.group, claim)}}));
    EXPECT_TRUE(admitted.value.verify().authorizes(claimant.device, genesis.payload.hostID));

    auto approved = claimantStatus(claim);
    EXPECT_EQ(approved.state, EnrollmentStatus::approved);
    ASSERT_TRUE(approved.group);
    EXPECT_EQ(canonicalText(*approved.group), canonicalText(admitted.value));
    EXPECT_EQ(ownerStatus().state, EnrollmentStatus::approved);
    EXPECT_EQ(refusalOf({PairingCommand::Inspect{invitationID()}}), PairingError::alreadyClaimed);

    auto fetched = expectCase<PairingReply::Group>(send(query(claimant, PairingQuery::Operation::group)));
    EXPECT_EQ(canonicalText(fetched.value), canonicalText(admitted.value));
}

TEST_F(PairingFlow, ResentCommandsSucceedAgainWithoutChangingAnything) {
    enrol();
    enrol();
    auto claim = makeClaim(claimant);
    expectCase<PairingReply::Ok>(send(claimCommand(claim)));
    expectCase<PairingReply::Ok>(send(claimCommand(claim)));
    auto group = *ownerStatus().group;
    auto change = admission(group, claim);
    auto first = expectCase<PairingReply::Group>(send({PairingCommand::Mutate{change}}));
    auto second = expectCase<PairingReply::Group>(send({PairingCommand::Mutate{change}}));
    EXPECT_EQ(canonicalText(first.value), canonicalText(second.value));
    EXPECT_EQ(second.value.changes.size(), 1u);
    // The admitted claimant's claim is still its own after approval.
    expectCase<PairingReply::Ok>(send(claimCommand(claim)));
}

TEST_F(PairingFlow, ASecondClaimIsAlreadyClaimedAndLeavesTheFirst) {
    enrol();
    auto claim = makeClaim(claimant);
    expectCase<PairingReply::Ok>(send(claimCommand(claim)));
    auto other = TestDevice::make("Other iPhone", PairingDevice::Kind::iPhone);
    EXPECT_EQ(refusalOf(claimCommand(makeClaim(other))), PairingError::alreadyClaimed);
    EXPECT_EQ(refusalOf(claimCommand(makeClaim(claimant))), PairingError::alreadyClaimed);
    EXPECT_EQ(refusalOf({PairingCommand::Inspect{invitationID()}}), PairingError::alreadyClaimed);
    auto status = ownerStatus();
    ASSERT_TRUE(status.claim);
    EXPECT_EQ(canonicalText(*status.claim), canonicalText(claim));
}

TEST_F(PairingFlow, ClaimsArrivingTogetherFileExactlyOne) {
    enrol();
    std::vector<TestDevice> devices;
    for (int index = 0; index < 6; ++index)
        devices.push_back(TestDevice::make("iPhone " + std::to_string(index), PairingDevice::Kind::iPhone));
    std::vector<PairingCommand> claims;
    for (const auto& device : devices) claims.push_back(claimCommand(makeClaim(device)));
    std::vector<std::optional<PairingError>> outcomes(claims.size());
    {
        // Each claimant's request runs on a processor of its own.
        std::vector<std::unique_ptr<PeerThread>> senders;
        std::vector<std::future<PairingReply>> replies;
        for (const auto& claim : claims) {
            senders.push_back(std::make_unique<PeerThread>());
            service::ServiceRequest request{route.path, {}, bytesOf(coding::canonicalJSON(claim)), "198.20.0.10"};
            replies.push_back(std::async(std::launch::async, [&, executor = senders.back()->executor(),
                                                              request = std::move(request)]() mutable {
                auto response = awaitOn(executor, route.handle(std::move(request)));
                return coding::decodeJSON<PairingReply>(textOf(response.body), service::maximumPairingReplyBytes);
            }));
        }
        for (std::size_t index = 0; index < replies.size(); ++index) outcomes[index] = failureOf(replies[index].get());
    }
    auto filed = std::count(outcomes.begin(), outcomes.end(), std::nullopt);
    auto refused = std::count(outcomes.begin(), outcomes.end(), std::optional(PairingError::alreadyClaimed));
    EXPECT_EQ(filed, 1);
    EXPECT_EQ(refused, 5);
    auto winner = std::find(outcomes.begin(), outcomes.end(), std::nullopt) - outcomes.begin();
    auto status = ownerStatus();
    ASSERT_TRUE(status.claim);
    EXPECT_EQ(status.claim->payload.device, devices[static_cast<std::size_t>(winner)].device);
}

TEST_F(PairingFlow, CancellingDeniesAClaimAndExpiresAnOpenInvitation) {
    struct Case {
        const char* name;
        bool claimed;
        EnrollmentStatus status;
        PairingError refusal;
    };
    for (const auto& c : {Case{"claimed", true, EnrollmentStatus::denied, PairingError::denied},
                          Case{"open", false, EnrollmentStatus::expired, PairingError::expired}}) {
        SCOPED_TRACE(c.name);
        link = DevicePairingLink::create(genesis.payload, *URL::parse("https://access.vantely.app"), owner.device,
                                         UUID::random(), harness.now() + 600);
        invitation = owner.sign(link.invitation(harness.now()));
        enrol();
        auto claim = makeClaim(claimant);
        if (c.claimed) expectCase<PairingReply::Ok>(send(claimCommand(claim)));
        expectCase<PairingReply::Ok>(send(query(owner, PairingQuery::Operation::cancel)));
        expectCase<PairingReply::Ok>(send(query(owner, PairingQuery::Operation::cancel)));
        EXPECT_EQ(ownerStatus().state, c.status);
        if (c.claimed) {
            EXPECT_EQ(claimantStatus(claim).state, c.status);
        }
        EXPECT_EQ(refusalOf(claimCommand(claim)), c.refusal);
        EXPECT_EQ(refusalOf({PairingCommand::Inspect{invitationID()}}), c.refusal);
        auto group = expectCase<PairingReply::Group>(send(query(owner, PairingQuery::Operation::group))).value;
        EXPECT_EQ(refusalOf({PairingCommand::Mutate{admission(group, claim)}}), c.refusal);
    }
}

TEST_F(PairingFlow, AnUndecidedInvitationExpiresWithItsLink) {
    enrol();
    auto claim = makeClaim(claimant);
    expectCase<PairingReply::Ok>(send(claimCommand(claim)));
    auto group = *ownerStatus().group;
    harness.advance(599);
    EXPECT_EQ(ownerStatus().state, EnrollmentStatus::waiting);
    harness.advance(1);
    EXPECT_EQ(ownerStatus().state, EnrollmentStatus::expired);
    EXPECT_EQ(claimantStatus(claim).state, EnrollmentStatus::expired);
    EXPECT_EQ(refusalOf({PairingCommand::Inspect{invitationID()}}), PairingError::expired);
    EXPECT_EQ(refusalOf(claimCommand(claim)), PairingError::expired);
    EXPECT_EQ(refusalOf({PairingCommand::Mutate{admission(group, claim)}}), PairingError::expired);
}

TEST_F(PairingFlow, MutationsMustExtendTheStoredHistory) {
    enrol();
    auto claim = makeClaim(claimant);
    expectCase<PairingReply::Ok>(send(claimCommand(claim)));
    auto base = *ownerStatus().group;
    auto admitted = expectCase<PairingReply::Group>(send({PairingCommand::Mutate{admission(base, claim)}})).value;
    auto current = admitted.verify();

    auto change = [&](const TestDevice& signer, std::uint64_t revision, Bytes digest, PolicyMutation::Change what) {
        return PairingCommand{PairingCommand::Mutate{signer.sign(PolicyMutation{groupID(), revision, digest, what})}};
    };
    auto revokeClaimant = PolicyMutation::Revoke{claimant.device.id};
    auto baseRevision = base.verify();
    struct Case {
        const char* name;
        PairingCommand command;
        PairingError refusal;
    };
    const Case cases[] = {
        {"another change at a stored place", change(owner, baseRevision.revision, baseRevision.digest, revokeClaimant),
         PairingError::conflict},
        {"a revision past the history", change(owner, current.revision + 1, current.digest, revokeClaimant),
         PairingError::conflict},
        {"a digest of another history", change(owner, current.revision, baseRevision.digest, revokeClaimant),
         PairingError::conflict},
        {"a signer outside the group", change(stranger, current.revision, current.digest, revokeClaimant),
         PairingError::unauthorized},
        {"an admission of no claim",
         change(owner, current.revision, current.digest,
                PolicyMutation::Admit{UUID::random(), UUID::random(), stranger.device, stranger.device.id}),
         PairingError::conflict},
        {"an unknown group",
         PairingCommand{PairingCommand::Mutate{
             owner.sign(PolicyMutation{UUID::random(), current.revision, current.digest, revokeClaimant})}},
         PairingError::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(c.command), c.refusal);
    }
    auto stored = expectCase<PairingReply::Group>(send(query(owner, PairingQuery::Operation::group))).value;
    EXPECT_EQ(canonicalText(stored), canonicalText(admitted));

    auto revoked =
        expectCase<PairingReply::Group>(send(change(owner, current.revision, current.digest, revokeClaimant)));
    EXPECT_EQ(revoked.value.verify().members.size(), 1u);
}

TEST_F(PairingFlow, APolicyRefreshEchoesTheHostsRequestWithTheConfiguredLifetime) {
    enrol();
    for (std::uint16_t lifetime : {std::uint16_t{1}, std::uint16_t{300}}) {
        auto refreshRoute = service::pairingRoute(database, harness.clock, lifetime);
        PolicyRefreshRequest request{UUID::random(),        groupID(),       genesis.payload.hostID,
                                     HostAccessRealm::user, randomBytes(32), harness.now()};
        auto reply = harness.send<PairingReply>(refreshRoute,
                                                PairingCommand{PairingCommand::RefreshPolicy{owner.sign(request)}});
        auto response = expectCase<PairingReply::Policy>(reply).value;
        EXPECT_EQ(response.request, request);
        EXPECT_EQ(response.lifetimeSeconds, lifetime);
        EXPECT_EQ(canonicalText(response.policy), canonicalText(GroupBundle{genesis, {}}));
    }
    for (std::uint16_t lifetime : {std::uint16_t{0}, std::uint16_t{301}})
        EXPECT_THROW(service::pairingRoute(database, harness.clock, lifetime), std::invalid_argument) << lifetime;
}

TEST_F(PairingFlow, ARefreshDelayHoldsOnlyThePolicyRefreshAndOnlyForItsTimeOnTheClock) {
    using namespace std::chrono_literals;
    enrol();
    auto slowRoute = service::pairingRoute(database, harness.clock, service::defaultPolicyLifetimeSeconds, 11s);
    // Other commands answer at once.
    auto group = harness.send<PairingReply>(slowRoute, query(owner, PairingQuery::Operation::group));
    expectCase<PairingReply::Group>(group);

    PolicyRefreshRequest request{UUID::random(),        groupID(),       genesis.payload.hostID,
                                 HostAccessRealm::user, randomBytes(32), harness.now()};
    auto answering = std::async(std::launch::async, [&] {
        return harness.send<PairingReply>(slowRoute, PairingCommand{PairingCommand::RefreshPolicy{owner.sign(request)}});
    });
    runtime::testing::waitUntil([&] { return harness.continuous.sleeperCount() == 1; }, "the held refresh answer");
    harness.continuous.advance(10s);
    EXPECT_EQ(harness.continuous.sleeperCount(), 1u);
    harness.continuous.advance(1s);
    EXPECT_EQ(expectCase<PairingReply::Policy>(answering.get()).value.request, request);
}

TEST_F(PairingFlow, TheDigestLogHoldsEachReceivedBodyInOrderAndNoTokenOfAClaim) {
    TemporaryDirectory directory;
    auto recorded =
        service::recordingBodies(route, std::make_shared<service::RequestDigestLog>(directory.file("digests")));
    auto lineOf = [](const std::string& body) { return hexEncode(crypto::sha256(viewOf(body))) + "\n"; };
    std::string expected;
    auto sendRecorded = [&](const PairingCommand& command) {
        expected += lineOf(coding::canonicalJSON(command));
        return harness.send<PairingReply>(recorded, command);
    };
    expectCase<PairingReply::Group>(sendRecorded({PairingCommand::Bootstrap{genesis}}));
    expectCase<PairingReply::Ok>(sendRecorded({PairingCommand::CreateInvitation{invitation}}));
    auto claim = claimCommand(makeClaim(claimant));
    // A claim whose reply was lost is sent again byte for byte: its line repeats.
    expectCase<PairingReply::Ok>(sendRecorded(claim));
    expectCase<PairingReply::Ok>(sendRecorded(claim));
    // A body that is no command is recorded as it came, and refused.
    expected += lineOf("{\"claim\":");
    EXPECT_EQ(harness.post(recorded, bytesOf("{\"claim\":")).status, 400u);

    auto log = directory.read("digests");
    EXPECT_EQ(log, expected);
    EXPECT_EQ(log.find(hexEncode(link.redemptionToken())), std::string::npos);
}

TEST(RequestDigestLog, RefusesAFileBehindASymbolicLink) {
    TemporaryDirectory directory;
    directory.write("target", "");
    ASSERT_EQ(::symlink(directory.file("target").c_str(), directory.file("link").c_str()), 0);
    EXPECT_THROW(service::RequestDigestLog(directory.file("link")), std::system_error);
    EXPECT_EQ(directory.read("target"), "");
}

}  // namespace
}  // namespace vantely::testing
