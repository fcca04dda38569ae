#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantely {

/// What the session's clipboard-content transfer can do.
struct RemoteClipboardContentCapabilities {
    /// Content can be sent to the remote clipboard.
    bool canSend = false;
    /// The remote clipboard's content can be requested.
    bool canRequest = false;
    /// The remote clipboard's content can be inspected.
    bool canInspect = false;
    /// The content types that can be exchanged, in the remote computer's order.
    std::vector<std::string> typeIdentifiers;
    /// The largest content exchanged in one transfer.
    std::int64_t maximumBytes = 0;

    friend bool operator==(const RemoteClipboardContentCapabilities&,
                           const RemoteClipboardContentCapabilities&) = default;
};

}  // namespace vantely
