#pragma once

#include <cstddef>
#include <memory>

#include "AccessService/Records/RelaySessionGrant.hpp"
#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"
#include "AccessService/Store/ServiceDatabase.hpp"

// POST /v1/sharing: temporary sharing invitations.
//  - `publish`: an invitation that passes its own check and carries its
//    host's signature, not yet expired; the same invitation again is
//    accepted, another one under its id is `conflict`, a withdrawn one `expired`.
//  - `inspect`: the live invitation; `expired` once withdrawn or past its
//    end, `invalidLink` when never published.
//  - `withdraw`: the host's signed withdrawal of its own signed invitation;
//    ends the share's relay sessions.
// Refused commands are 200 with a `failure` reply; a body that is no command is 400.

namespace vantely::service {

inline constexpr std::size_t maximumSharingBodyBytes = 65536;
inline constexpr std::size_t maximumSharingReplyBytes = 262144;

PostRoute sharingRoute(std::shared_ptr<ServiceDatabase> database, ServiceClock clock, RelaySessions relaySessions);

}  // namespace vantely::service
