#pragma once

#include <iosfwd>
#include <utility>

#include "Platform/Core/URL.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyLinkCore/LinkRoute.hpp"

namespace vantely {

/// The runtime's answer to a share request. Its URL carries the secret with
/// which the guest proves itself, so the share prints only as
/// "PreparedTemporaryShare(<redacted>)".
class PreparedTemporaryShare {
public:
    using Duration = runtime::ContinuousClock::duration;

    PreparedTemporaryShare(UUID requestID, URL invitationURL, Duration invitationLifetime, LinkRoute route)
        : requestID_(requestID),
          invitationURL_(std::move(invitationURL)),
          invitationLifetime_(invitationLifetime),
          route_(route) {}

    const UUID& requestID() const { return requestID_; }
    /// The link to hand to the guest: secret material.
    const URL& invitationURL() const { return invitationURL_; }
    /// How long the invitation stays valid, counted from its receipt.
    Duration invitationLifetime() const { return invitationLifetime_; }
    LinkRoute route() const { return route_; }

private:
    UUID requestID_;
    URL invitationURL_;
    Duration invitationLifetime_;
    LinkRoute route_;
};

std::ostream& operator<<(std::ostream& out, const PreparedTemporaryShare&);

}  // namespace vantely
