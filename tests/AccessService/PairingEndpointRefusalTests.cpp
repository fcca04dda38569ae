#include "tests/AccessService/PairingEndpointFixtures.hpp"

namespace vantely::testing {
namespace {

/// Each refusal leaves the invitation and the group as they were: the
/// genuine claim and admission still go through afterwards.
TEST_F(PairingFlow, RefusedCommandsGetTheirFailureAndHarmNothing) {
    enrol();
    struct Case {
        const char* name;
        std::function<PairingCommand(PairingFlow&)> command;
        PairingError refusal;
    };
    auto withClaim = [](auto change) {
        return [change](PairingFlow& flow) {
            auto claim = flow.link.claim(flow.claimant.device, flow.invitation.payload, UUID::random());
            change(flow, claim);
            return flow.claimCommand(flow.claimant.sign(claim));
        };
    };
    auto queryAt = [](PairingQuery::Operation operation, std::int64_t offset) {
        return [operation, offset](PairingFlow& flow) {
            auto payload = flow.queryPayload(operation);
            payload.issuedAt += offset;
            return PairingCommand{PairingCommand::Query{flow.owner.sign(payload)}};
        };
    };
    auto refresh = [](auto change) {
        return [change](PairingFlow& flow) {
            PolicyRefreshRequest request{UUID::random(),        flow.groupID(),  flow.genesis.payload.hostID,
                                         HostAccessRealm::user, randomBytes(32), flow.harness.now()};
            const TestDevice* signer = &flow.owner;
            change(flow, request, signer);
            return PairingCommand{PairingCommand::RefreshPolicy{signer->sign(request)}};
        };
    };
    auto invitationFrom = [](auto change) {
        return [change](PairingFlow& flow) {
            auto payload = flow.invitation.payload;
            const TestDevice* signer = &flow.owner;
            change(payload, signer);
            return PairingCommand{PairingCommand::CreateInvitation{signer->sign(payload)}};
        };
    };
    const Case cases[] = {
        {"claim signed with another key",
         [](PairingFlow& flow) {
             auto claim = flow.makeClaim(flow.claimant);
             claim.signature = flow.stranger.sign(claim.payload).signature;
             return flow.claimCommand(claim);
         },
         PairingError::invalidSignature},
        {"claim with a token of another link",
         [](PairingFlow& flow) {
             return PairingCommand{PairingCommand::Claim{flow.makeClaim(flow.claimant), randomBytes(32)}};
         },
         PairingError::invalidProof},
        {"claim with a short token",
         [](PairingFlow& flow) {
             auto token = flow.link.redemptionToken();
             token.pop_back();
             return PairingCommand{PairingCommand::Claim{flow.makeClaim(flow.claimant), token}};
         },
         PairingError::invalidProof},
        {"claim with a foreign challenge",
         withClaim([](PairingFlow&, DeviceClaim& claim) { claim.challenge = randomBytes(32); }),
         PairingError::invalidProof},
        {"claim for another group", withClaim([](PairingFlow&, DeviceClaim& claim) { claim.groupID = UUID::random(); }),
         PairingError::invalidProof},
        {"claim for an unknown invitation",
         withClaim([](PairingFlow&, DeviceClaim& claim) { claim.invitationID = UUID::random(); }),
         PairingError::invalidLink},
        {"claim with a device key that is no point",
         withClaim([](PairingFlow&, DeviceClaim& claim) { claim.device.publicKey.assign(65, 0x04); }),
         PairingError::invalidProof},
        {"inspect of an unknown invitation",
         [](PairingFlow&) { return PairingCommand{PairingCommand::Inspect{UUID::random()}}; },
         PairingError::invalidLink},
        {"query issued 91 s ago", queryAt(PairingQuery::Operation::ownerStatus, -91), PairingError::expired},
        {"query issued 31 s ahead", queryAt(PairingQuery::Operation::ownerStatus, 31), PairingError::expired},
        {"replayed query",
         [](PairingFlow& flow) {
             auto replayed = flow.query(flow.owner, PairingQuery::Operation::group);
             EXPECT_FALSE(failureOf(flow.send(replayed)));
             return replayed;
         },
         PairingError::unauthorized},
        {"owner status asked by the claimant",
         [](PairingFlow& flow) { return flow.query(flow.claimant, PairingQuery::Operation::ownerStatus); },
         PairingError::unauthorized},
        {"cancel sent by a stranger",
         [](PairingFlow& flow) { return flow.query(flow.stranger, PairingQuery::Operation::cancel); },
         PairingError::unauthorized},
        {"claimant status without a claim",
         [](PairingFlow& flow) {
             return flow.query(flow.claimant, PairingQuery::Operation::claimantStatus, UUID::random());
         },
         PairingError::unauthorized},
        {"group asked by a stranger",
         [](PairingFlow& flow) { return flow.query(flow.stranger, PairingQuery::Operation::group); },
         PairingError::unauthorized},
        {"invitation signed by a stranger", invitationFrom([](DeviceInvitation& invitation, const TestDevice*& signer) {
             invitation.id = UUID::random();
             static const auto outsider = TestDevice::make("Outsider");
             signer = &outsider;
         }),
         PairingError::unauthorized},
        {"invitation running past the link's window",
         invitationFrom([](DeviceInvitation& invitation, const TestDevice*&) {
             invitation.id = UUID::random();
             invitation.expiresAt = serviceStartSeconds + 691;
         }),
         PairingError::invalidProof},
        {"invitation already expired", invitationFrom([](DeviceInvitation& invitation, const TestDevice*&) {
             invitation.id = UUID::random();
             invitation.expiresAt = serviceStartSeconds;
         }),
         PairingError::expired},
        {"other invitation under a published id", invitationFrom([](DeviceInvitation& invitation, const TestDevice*&) {
             invitation.challenge = randomBytes(32);
         }),
         PairingError::conflict},
        {"invitation with a short verifier", invitationFrom([](DeviceInvitation& invitation, const TestDevice*&) {
             invitation.id = UUID::random();
             invitation.redemptionVerifier.resize(16);
         }),
         PairingError::invalidProof},
        {"other genesis for a registered group",
         [](PairingFlow& flow) {
             auto payload = flow.genesis.payload;
             payload.createdAt += 1;
             return PairingCommand{PairingCommand::Bootstrap{flow.owner.sign(payload)}};
         },
         PairingError::conflict},
        {"genesis signed by another device",
         [](PairingFlow& flow) {
             auto forged = flow.genesis;
             forged.payload.groupID = UUID::random();
             forged.signature = flow.stranger.sign(forged.payload).signature;
             return PairingCommand{PairingCommand::Bootstrap{forged}};
         },
         PairingError::invalidSignature},
        {"refresh signed by a device that is not the host",
         refresh([](PairingFlow& flow, PolicyRefreshRequest&, const TestDevice*& signer) { signer = &flow.claimant; }),
         PairingError::invalidSignature},
        {"refresh for a host the group lacks",
         refresh(
             [](PairingFlow&, PolicyRefreshRequest& request, const TestDevice*&) { request.hostID = UUID::random(); }),
         PairingError::unauthorized},
        {"refresh in the machine realm", refresh([](PairingFlow&, PolicyRefreshRequest& request, const TestDevice*&) {
             request.realm = HostAccessRealm::machine;
         }),
         PairingError::unauthorized},
        {"refresh issued 91 s ago",
         refresh([](PairingFlow&, PolicyRefreshRequest& request, const TestDevice*&) { request.issuedAt -= 91; }),
         PairingError::expired},
        {"refresh of an unknown group", refresh([](PairingFlow&, PolicyRefreshRequest& request, const TestDevice*&) {
             request.groupID = UUID::random();
         }),
         PairingError::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(c.command(*this)), c.refusal);
    }

    auto claim = makeClaim(claimant);
    expectCase<PairingReply::Ok>(send(claimCommand(claim)));
    auto status = ownerStatus();
    ASSERT_TRUE(status.group);
    EXPECT_TRUE(status.group->changes.empty());
    expectCase<PairingReply::Group>(send({PairingCommand::Mutate{admission(*status.group, claim)}}));
    EXPECT_EQ(claimantStatus(claim).state, EnrollmentStatus::approved);
}

TEST_F(PairingFlow, BodiesThatAreNoCommandAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* name;
        std::string body;
        unsigned status;
    };
    const Case cases[] = {
        {"not JSON", "claim please", 400},
        {"no case", "{}", 400},
        {"two cases", R"({"inspect":{"_0":"0B5C9A6E-7F39-4C35-9C49-2C4E1D4B7A10"},"bootstrap":{}})", 400},
        {"a case without its payload", R"({"inspect":{}})", 400},
        {"a payload of the wrong type", R"({"inspect":{"_0":7}})", 400},
        {"one byte over the limit", std::string(service::maximumPairingBodyBytes + 1, ' '), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = harness.post(route, bytesOf(c.body));
        EXPECT_EQ(response.status, c.status);
        EXPECT_NE(response.contentType, "application/json");
    }
    // A command padded to exactly the limit is read.
    std::string padded = coding::canonicalJSON(PairingCommand{PairingCommand::Inspect{UUID::random()}});
    padded.resize(service::maximumPairingBodyBytes, ' ');
    auto response = harness.post(route, bytesOf(padded));
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(failureOf(coding::decodeJSON<PairingReply>(textOf(response.body), 1024)), PairingError::invalidLink);
}

}  // namespace
}  // namespace vantely::testing
