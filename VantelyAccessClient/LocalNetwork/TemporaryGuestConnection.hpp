#pragma once

#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestLease.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

// One guest connection of a temporary share, from its acceptance to its end:
// the challenge offered on it and, once the guest's claim went through, the
// Screen Sharing stream. Whoever closes it first (the share's registry, a
// deadline, a cancellation, the end of the relay) closes the guest stream
// and the native stream exactly once; any thread.

namespace vantely {

class TemporaryGuestConnection {
public:
    explicit TemporaryGuestConnection(GatewayByteStream peer) : peer_(std::move(peer)) {}
    TemporaryGuestConnection(const TemporaryGuestConnection&) = delete;
    TemporaryGuestConnection& operator=(const TemporaryGuestConnection&) = delete;

    const GatewayByteStream& peer() const { return peer_; }

    /// Closes the guest stream, then the native one when attached; only the first call acts.
    void close();
    bool isClosed() const;

    /// Remembered also once closed, so the clean-up always discards it.
    void setChallenge(const UUID& id);
    std::optional<UUID> challenge() const;

    /// Keeps the Screen Sharing stream; on a closed connection closes it at
    /// once and fails with GatewayError::closed.
    void attachNative(GatewayByteStream native);

    /// Gives both streams the lease's deadline, under its window's lock.
    /// TaskCancelled for a cancelled `token`; GatewayError::closed when the
    /// connection is closed or the window no longer admits (then it closes).
    void authorize(const TemporaryGuestLease& lease, const runtime::CancellationToken& token) const;

private:
    struct State {
        bool closed = false;
        std::optional<GatewayByteStream> native;
        std::optional<UUID> challenge;
    };

    const GatewayByteStream peer_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely
