#pragma once

#include <cstdint>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"

// The pairing commands of one join invitation, each run inside one
// transaction; a refusal throws its `PairingError` and so changes nothing.
// An unknown invitation is `invalidLink`.

namespace vantely::service {

/// Longest an invitation may run past the service's clock: the join link's
/// 600 seconds and the request clock's lead.
inline constexpr std::int64_t maximumInvitationLeadSeconds = 600 + 90;
/// Undecided invitations one group may hold at a time.
inline constexpr std::size_t maximumLiveInvitationsPerGroup = 16;

/// Publishes an invitation signed by a current member of its group; the same
/// invitation again is accepted, another one under its id is `conflict`.
PairingReply createInvitation(SQLiteConnection& connection, const SignedPairing<DeviceInvitation>& invitation,
                              std::int64_t now);

/// The open invitation with the genesis and current bundle of its group;
/// `alreadyClaimed`, `denied` or `expired` once it is no longer open.
PairingReply inspectInvitation(SQLiteConnection& connection, const UUID& invitationID, std::int64_t now);

/// Files the claim: the redemption token must match the invitation's
/// verifier, the claim carry its own device's signature and the invitation's
/// challenge. A second, different claim is `alreadyClaimed`; the same claim
/// again is accepted.
PairingReply claimInvitation(SQLiteConnection& connection, const PairingCommand::Claim& claim, std::int64_t now);

}  // namespace vantely::service
