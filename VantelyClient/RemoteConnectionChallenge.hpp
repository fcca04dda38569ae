#pragma once

#include <optional>

#include "VantelyClient/RemoteChallengeID.hpp"
#include "VantelyClient/RemoteChallengeKind.hpp"
#include "VantelyClient/RemoteSessionSelectionContext.hpp"

namespace vantely {

/// A question the remote computer asks while a connection is set up; the
/// viewer answers it once, naming it by `id`.
struct RemoteConnectionChallenge {
    RemoteChallengeID id;
    RemoteChallengeKind kind;
    std::optional<RemoteSessionSelectionContext> sessionSelectionContext;

    friend bool operator==(const RemoteConnectionChallenge&, const RemoteConnectionChallenge&) = default;
};

}  // namespace vantely
