#pragma once

#include <cstddef>
#include <cstdint>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

// The sharing commands, each run inside one transaction; a refusal throws its
// `PairingError` and so changes nothing.

namespace vantely::service {

/// Longest a share may run past the service's clock: the invitation's 600
/// seconds and the request clock's lead.
inline constexpr std::int64_t maximumShareLeadSeconds = 600 + 90;
/// Live shares one host may hold at a time.
inline constexpr std::size_t maximumLiveSharesPerHost = 16;

TemporarySharingReply publishShare(SQLiteConnection& connection, const SignedPairing<TemporaryInvitation>& invitation,
                                   std::int64_t now);
TemporarySharingReply inspectShare(SQLiteConnection& connection, const UUID& invitationID, std::int64_t now);
/// Marks the share withdrawn; a share never published needs nothing more.
TemporarySharingReply withdrawShare(SQLiteConnection& connection,
                                    const SignedPairing<TemporaryInvitationWithdrawal>& withdrawal);

}  // namespace vantely::service
