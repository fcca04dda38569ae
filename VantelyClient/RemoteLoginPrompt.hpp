#pragma once

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteLoginEpisodeID.hpp"

namespace vantely {

/// A prompt the client raises for an episode.
struct RemoteLoginPrompt {
    /// A prompt to unlock; a prompt that offers automatic unlocking.
    VANTELY_NESTED_ENUM(Kind, unlock, offerAutomaticUnlock);

    RemoteLoginEpisodeID episodeID;
    Kind kind = Kind::unlock;

    friend bool operator==(const RemoteLoginPrompt&, const RemoteLoginPrompt&) = default;
};

}  // namespace vantely
