#pragma once

#include <optional>
#include <string>

#include "VantelyClient/RemoteDesktopMode.hpp"
#include "VantelyClient/RemoteEndpoint.hpp"
#include "VantelyClient/RemoteSessionPreference.hpp"
#include "VantelyClient/RemoteVirtualDisplays.hpp"

namespace vantely {

/// Which computer to reach and what session to ask it for. It checks nothing
/// of its own: the endpoint was checked when it was made, and the client that
/// receives the request judges the rest.
struct RemoteConnectionRequest {
    RemoteEndpoint endpoint;
    RemoteDesktopMode mode = RemoteDesktopMode::standard;
    RemoteSessionPreference sessionPreference = RemoteSessionPreference::modeDefault;
    /// The account name to offer when credentials are asked for.
    std::optional<std::string> usernameHint;
    /// The virtual displays wanted for the session.
    std::optional<RemoteVirtualDisplays> virtualDisplays;
    /// Whether the session should carry audio from the start.
    bool audioEnabled = false;

    friend bool operator==(const RemoteConnectionRequest&, const RemoteConnectionRequest&) = default;
};

}  // namespace vantely
