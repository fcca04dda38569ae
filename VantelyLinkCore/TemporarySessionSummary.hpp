#pragma once

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkCore/LinkDate.hpp"
#include "VantelyLinkCore/LinkRoute.hpp"

namespace vantely {

/// An admitted guest session.
struct TemporarySessionSummary {
    /// The share request that led to the session.
    UUID requestID;
    /// The runtime's own id of the session.
    UUID sessionID;
    /// When the session ends at the latest.
    LinkDate expiresAt;
    LinkRoute route = LinkRoute::localNetwork;

    friend bool operator==(const TemporarySessionSummary&, const TemporarySessionSummary&) = default;
};

}  // namespace vantely
