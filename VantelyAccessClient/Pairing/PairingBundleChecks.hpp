#pragma once

#include <vector>

#include "VantelyAccessProtocol/GroupBundle.hpp"

// The checks a device runs on a bundle the pairing service returns, apart
// from any state: that it holds the change this device sent, or the
// admission of a given claim. Each fails with `invalidProof`.

namespace vantely {

/// Whether `device` is a member of `group` under its id and its key; name and
/// kind are not compared.
bool isMember(const VerifiedDeviceGroup& group, const PairingDevice& device);
/// Whether a member has this id, whatever its key: the test that keeps a
/// device from starting or joining a group while it still holds one.
bool hasMemberWithID(const VerifiedDeviceGroup& group, const UUID& deviceID);
/// Whether a member equals `device` in id, name, kind and key: an admitted
/// device exactly as it claimed.
bool hasExactMember(const VerifiedDeviceGroup& group, const PairingDevice& device);

/// The first of `bundles` that belongs to the group, or null.
const GroupBundle* firstOfGroup(const std::vector<GroupBundle>& bundles, const UUID& groupID);

/// `sent` stands in `bundle` at the place it names: its previous revision n
/// is at least 1 and the n-th change has the digest of `sent`.
void confirmMutation(const SignedPairing<PolicyMutation>& sent, const GroupBundle& bundle);

/// Some change of `bundle`, signed by `signerID`, admits `claim`: the same
/// invitation, claim and device (the granted host is not compared).
void confirmAdmission(const DeviceClaim& claim, const UUID& signerID, const GroupBundle& bundle);

}  // namespace vantely
