#pragma once

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkCore/LinkDate.hpp"
#include "VantelyLinkCore/LinkRoute.hpp"

namespace vantely {

/// An invitation that is out.
struct TemporaryShareSummary {
    /// The share request the invitation belongs to.
    UUID id;
    LinkDate invitationExpiresAt;
    LinkRoute route = LinkRoute::localNetwork;

    friend bool operator==(const TemporaryShareSummary&, const TemporaryShareSummary&) = default;
};

}  // namespace vantely
