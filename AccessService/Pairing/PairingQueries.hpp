#pragma once

#include <cstdint>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"

// Signed pairing queries, run inside one transaction. Every query must be
// fresh and used once, and signed by the device entitled to ask:
//  - `group`: any device that was ever a member (the bundle);
//  - `ownerStatus`, `cancel`: the member who signed the invitation;
//  - `claimantStatus`: the device of the claim it names.
// A status reports open and claimed invitations as `waiting`; the owner's
// always carries the current bundle, the claimant's only once approved.
// `cancel` denies a claimed invitation and expires an open one.

namespace vantely::service {

PairingReply answerQuery(SQLiteConnection& connection, const SignedPairing<PairingQuery>& query, std::int64_t now);

}  // namespace vantely::service
