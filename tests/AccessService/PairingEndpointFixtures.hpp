#pragma once

#include "AccessService/Pairing/PairingEndpoint.hpp"
#include "Platform/Core/URL.hpp"
#include "VantelyAccessProtocol/DevicePairingLink.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"
#include "tests/AccessService/ServiceStoreFixtures.hpp"

// One owner's group with one open join invitation, and the commands that the
// owner's and the claimant's pairing clients send, built from the protocol's
// own records.

namespace vantely::testing {

struct PairingFlow : ::testing::Test {
    ServiceStoreHarness harness;
    std::shared_ptr<service::ServiceDatabase> database = harness.open();
    service::PostRoute route = service::pairingRoute(database, harness.clock);

    TestDevice owner = TestDevice::make("Owner's Mac");
    TestDevice claimant = TestDevice::make("Claimant's iPad", PairingDevice::Kind::iPad);
    TestDevice stranger = TestDevice::make("Stranger's Mac");
    SignedPairing<GroupGenesis> genesis =
        owner.sign(GroupGenesis{UUID::random(), owner.device, UUID::random(), serviceStartSeconds});
    DevicePairingLink link = DevicePairingLink::create(genesis.payload, *URL::parse("https://access.vantely.app"),
                                                       owner.device, UUID::random(), serviceStartSeconds + 600);
    SignedPairing<DeviceInvitation> invitation = owner.sign(link.invitation(serviceStartSeconds));

    const UUID& groupID() const { return genesis.payload.groupID; }
    const UUID& invitationID() const { return link.invitationID(); }

    PairingReply send(PairingCommand command) { return harness.send<PairingReply>(route, command); }
    std::optional<PairingError> refusalOf(PairingCommand command) { return failureOf(send(std::move(command))); }
    template <class Case>
    static const Case& expectCase(const PairingReply& reply) {
        if (const auto* found = std::get_if<Case>(&reply.value)) return *found;
        ADD_FAILURE() << "unexpected reply " << coding::canonicalJSON(reply);
        throw std::logic_error("unexpected reply");
    }

    /// The owner registers the group and publishes the invitation.
    void enrol() {
        expectCase<PairingReply::Group>(send({PairingCommand::Bootstrap{genesis}}));
        expectCase<PairingReply::Ok>(send({PairingCommand::CreateInvitation{invitation}}));
    }

    SignedPairing<DeviceClaim> makeClaim(const TestDevice& device) const {
        return device.sign(link.claim(device.device, invitation.payload, UUID::random()));
    }
    PairingCommand claimCommand(const SignedPairing<DeviceClaim>& claim) const {
        return {PairingCommand::Claim{claim, link.redemptionToken()}};
    }

    PairingQuery queryPayload(PairingQuery::Operation operation, std::optional<UUID> claimID = std::nullopt) const {
        bool namesInvitation = operation != PairingQuery::Operation::group;
        return PairingQuery{operation, groupID(),     namesInvitation ? std::optional(invitationID()) : std::nullopt,
                            claimID,   harness.now(), UUID::random()};
    }
    PairingCommand query(const TestDevice& signer, PairingQuery::Operation operation,
                         std::optional<UUID> claimID = std::nullopt) const {
        return {PairingCommand::Query{signer.sign(queryPayload(operation, claimID))}};
    }
    PairingStatus ownerStatus() { return expectCase<PairingReply::Status>(send(query(owner, ownerQuery))).value; }
    PairingStatus claimantStatus(const SignedPairing<DeviceClaim>& claim) {
        return expectCase<PairingReply::Status>(send(query(claimant, claimantQuery, claim.payload.id))).value;
    }

    /// The owner's admit change of `claim`, chained to `bundle`.
    SignedPairing<PolicyMutation> admission(const GroupBundle& bundle, const SignedPairing<DeviceClaim>& claim) const {
        auto verified = bundle.verify();
        const auto& device = claim.payload.device;
        UUID host = device.kind == PairingDevice::Kind::mac ? device.id : verified.hostID;
        return owner.sign(PolicyMutation{verified.id, verified.revision, verified.digest,
                                         PolicyMutation::Admit{invitationID(), claim.payload.id, device, host}});
    }

    static constexpr auto ownerQuery = PairingQuery::Operation::ownerStatus;
    static constexpr auto claimantQuery = PairingQuery::Operation::claimantStatus;
};

}  // namespace vantely::testing
