#pragma once

#include <cstdint>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"

// The pairing commands that register and change a device group, each run
// inside one transaction; a refusal throws its `PairingError` and so changes
// nothing. An unknown group is `unavailable`.

namespace vantely::service {

/// Registers the genesis-only group, or finds it registered with the same
/// genesis payload (else `conflict`); answers the stored bundle.
PairingReply bootstrapGroup(SQLiteConnection& connection, const SignedPairing<GroupGenesis>& genesis);

/// Appends the change when the stored history with it replays (the replay's
/// failures are the refusals); an admission must name the claim the service
/// holds for its invitation, which it approves (`denied` or `expired` for an
/// invitation cancelled or run out, else `conflict`). The change already
/// stored at its place is answered again. Answers the group's bundle.
PairingReply mutateGroup(SQLiteConnection& connection, const SignedPairing<PolicyMutation>& mutation, std::int64_t now);

/// The group's bundle for a fresh, first-used request signed by the Mac that
/// answers for the request's host, valid for `lifetimeSeconds`.
PairingReply refreshPolicy(SQLiteConnection& connection, const SignedPairing<PolicyRefreshRequest>& request,
                           std::int64_t now, std::uint16_t lifetimeSeconds);

}  // namespace vantely::service
