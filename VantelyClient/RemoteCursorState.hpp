#pragma once

#include <cstdint>
#include <optional>

#include "VantelyClient/RemoteCursorOwnership.hpp"
#include "VantelyClient/RemoteCursorVisibility.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemotePixelSize.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"

namespace vantely {

/// What the remote side last said about its cursor.
struct RemoteCursorState {
    /// The connection and display generation the state belongs to.
    std::optional<RemoteInputContext> context;
    /// The revision of the cursor state as the session counts it.
    std::uint64_t revision = 0;
    RemoteCursorOwnership ownership = RemoteCursorOwnership::unknown;
    RemoteCursorVisibility visibility = RemoteCursorVisibility::unknown;
    /// The cursor's size in remote pixels.
    std::optional<RemotePixelSize> size;
    /// The hot spot inside the cursor image.
    std::optional<RemotePointerPosition> hotspot;

    friend bool operator==(const RemoteCursorState&, const RemoteCursorState&) = default;
};

}  // namespace vantely
