#pragma once

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteLoginEpisodeID.hpp"

namespace vantely {

/// How an episode ended.
struct RemoteLoginCompletion {
    /// Through a submission of the stored credentials; through the user's own
    /// input; through something outside the client.
    VANTELY_NESTED_ENUM(Source, credentialSubmission, manualInteraction, external);

    RemoteLoginEpisodeID episodeID;
    Source source = Source::credentialSubmission;

    friend bool operator==(const RemoteLoginCompletion&, const RemoteLoginCompletion&) = default;
};

}  // namespace vantely
