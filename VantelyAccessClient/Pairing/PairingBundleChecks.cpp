/*
 * Searches verified groups and service bundles for a member, a group or a signed change. The
 * lookups answer with a result, while the two confirm functions throw unless the bundle holds the
 * expected change, one at a known position and the other anywhere.
 */
#include "VantelyAccessClient/Pairing/PairingBundleChecks.hpp"

#include <algorithm>
#include <variant>

#include "Platform/Coding/Codec.hpp"

namespace vantely {

bool isMember(const VerifiedDeviceGroup& group, const PairingDevice& device) {
    return group.memberWithKey(device.id, device.publicKey) != nullptr;
}

bool hasMemberWithID(const VerifiedDeviceGroup& group, const UUID& deviceID) {
    return std::any_of(group.members.begin(), group.members.end(),
                       [&](const PairingDevice& member) { return member.id == deviceID; });
}

bool hasExactMember(const VerifiedDeviceGroup& group, const PairingDevice& device) {
    return std::find(group.members.begin(), group.members.end(), device) != group.members.end();
}

const GroupBundle* firstOfGroup(const std::vector<GroupBundle>& bundles, const UUID& groupID) {
    auto found = std::find_if(bundles.begin(), bundles.end(),
                              [&](const GroupBundle& bundle) { return bundle.genesis.payload.groupID == groupID; });
    // Points into the caller's vector, so it must not be used after that vector is changed or
    // destroyed.
    return found == bundles.end() ? nullptr : &*found;
}

void confirmMutation(const SignedPairing<PolicyMutation>& sent, const GroupBundle& bundle) {
    const auto place = sent.payload.previousRevision;
    // A change naming previous revision 3 must be the third change, at index 2. Both range tests
    // come first so that the index is valid when the digests are compared.
    require(place >= 1 && bundle.changes.size() >= place &&
                PairingCrypto::digest(bundle.changes[place - 1]) == PairingCrypto::digest(sent),
            PairingError::invalidProof);
}

void confirmAdmission(const DeviceClaim& claim, const UUID& signerID, const GroupBundle& bundle) {
    // One single change has to meet every condition; matches spread over several changes do not
    // count.
    bool admitted = std::any_of(bundle.changes.begin(), bundle.changes.end(), [&](const auto& change) {
        const auto* admit = std::get_if<PolicyMutation::Admit>(&change.payload.change);
        return change.signerID == signerID && admit && admit->invitationID == claim.invitationID &&
               admit->claimID == claim.id && admit->device == claim.device;
    });
    require(admitted, PairingError::invalidProof);
}

}  // namespace vantely
