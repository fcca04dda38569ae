#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely {

/// What a guest coordinator shares with a connect suspended in its
/// handshake: the generation that names the current route and the one live
/// guest stream. Invalidating moves to a new generation and closes the live
/// stream, so a route made before can neither install its stream nor pass
/// its final check. Any thread.
class TemporaryGuestClientFence {
public:
    std::int64_t generation() const;
    /// Installs `stream` as the live one when `generation` is still current
    /// and no stream is installed; false otherwise (the caller closes it).
    bool install(std::int64_t generation, const GatewayByteStream& stream);
    /// Advances the generation and closes the live stream, if any, after
    /// unlocking.
    void invalidate();

private:
    struct State {
        std::int64_t generation = 0;
        std::optional<GatewayByteStream> stream;
    };
    runtime::LockedState<State> state_;
};

}  // namespace vantely
