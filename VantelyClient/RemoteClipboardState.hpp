#pragma once

#include <cstdint>
#include <optional>

#include "VantelyClient/RemoteClipboardActionError.hpp"
#include "VantelyClient/RemoteClipboardContentCapabilities.hpp"

namespace vantely {

/// The text clipboard's state in a session snapshot.
struct RemoteClipboardState {
    /// Text may be sent to the remote clipboard.
    bool canSend = false;
    /// Text from the remote clipboard is delivered.
    bool canReceive = false;
    /// Rises by one each time new remote text becomes available.
    std::uint64_t revision = 0;
    /// Why the last remote text was not taken.
    std::optional<RemoteClipboardActionError> receiveError;
    RemoteClipboardContentCapabilities content;

    friend bool operator==(const RemoteClipboardState&, const RemoteClipboardState&) = default;
};

}  // namespace vantely
