#pragma once

#include <functional>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Gateway/HostSessionLease.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

// One accepted connection of the host gateway, from registration to removal:
// the challenge it was issued, its admitted lease and the Screen Sharing
// stream once attached. Closing it ends the peer stream and the native stream
// exactly once, whoever closes first (the admission latch, a stop, the lease's
// admission, a cancellation or the end of the bridge), so it is safe to use
// from any thread.

namespace vantely {

class GatewayConnectionScope {
public:
    /// The admitted lease and the peer's 32-byte TLS channel binding it is bound to.
    struct Session {
        HostSessionLease lease;
        Bytes binding;
    };

    /// `peerClose` and `peerDeadline` are the peer stream's close and setAuthorizationDeadline.
    GatewayConnectionScope(std::function<void()> peerClose,
                           std::function<void(runtime::ContinuousInstant)> peerDeadline);
    GatewayConnectionScope(const GatewayConnectionScope&) = delete;
    GatewayConnectionScope& operator=(const GatewayConnectionScope&) = delete;

    /// Closes the peer stream, then the attached native stream; only the first call acts.
    void close();
    bool isClosed() const;

    /// Remembered also once closed, so the connection's clean-up always discards its challenge.
    void setChallengeID(const UUID& id);
    /// The challenge issued to this connection, which is also its authority session's id.
    std::optional<UUID> challengeID() const;
    /// The admitted session, unless the scope is closed.
    std::optional<Session> session() const;

    /// Keeps the lease (unless closed) and, while its admission admits, moves
    /// the peer's and the native stream's deadlines to the lease's; an
    /// admission that no longer admits is closed, and with it this scope.
    void apply(const HostSessionLease& lease, const Bytes& binding);
    /// Keeps the Screen Sharing stream and gives it the current lease's
    /// deadline; on a closed scope the stream is closed at once.
    void attachNative(GatewayByteStream stream);

private:
    struct State {
        bool closed = false;
        std::optional<UUID> challengeID;
        std::optional<GatewayByteStream> native;
        std::optional<Session> session;
    };

    /// Moves the streams' deadlines under `lease`'s admission, or closes the admission.
    void giveDeadline(const HostSessionLease& lease, const std::optional<GatewayByteStream>& native) const;

    const std::function<void()> peerClose_;
    const std::function<void(runtime::ContinuousInstant)> peerDeadline_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely
