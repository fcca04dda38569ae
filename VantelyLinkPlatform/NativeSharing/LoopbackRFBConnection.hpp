#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Records/GatewayTransportBufferSnapshot.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"
#include "VantelyAccessClient/Transport/NativeScreenSharingConnector.hpp"

namespace vantely {

/// One TCP connection from this process to the Screen Sharing server on
/// 127.0.0.1, the one road of every admitted session to it. Nothing passes
/// before the connection is up and `validate` has accepted the server end;
/// then bytes go both ways unchanged, one read and one write at a time,
/// each write under its permit, until the authorization deadline or close.
///
/// Runs on a strand of its own; the checks run on the blocking-work pool
/// while the phase is validating, and no other handler of the connection
/// runs meanwhile. Every operation may be called from any thread or task.
/// A refused or failed connect is final at once (Linux has no waiting
/// state): a diagnostic event, then close with nativeUnavailable.
class LoopbackRFBConnection : public std::enable_shared_from_this<LoopbackRFBConnection> {
public:
    /// The verification of the connected socket (our end); throws to refuse.
    using Validate = std::function<void(int connectedSocket)>;

    enum class Phase { prepared, connecting, validating, ready, closed };

    /// A connection to 127.0.0.1:`port`, not started: no I/O yet.
    static std::shared_ptr<LoopbackRFBConnection> make(std::uint16_t port, HostAccessClock clock, Validate validate);
    ~LoopbackRFBConnection();
    LoopbackRFBConnection(const LoopbackRFBConnection&) = delete;
    LoopbackRFBConnection& operator=(const LoopbackRFBConnection&) = delete;

    /// Starts connecting, once; later calls and a call after close do
    /// nothing. The socket is made on the calling thread, so it belongs to
    /// the caller's network namespace.
    void start();
    /// Waits until the connection is ready. Failures: TaskCancelled;
    /// adapterViolation for a third waiter; closed before start or after
    /// close; the close reason of a connection that closes meanwhile.
    runtime::asio::awaitable<void> ready();
    /// One receive of 1 to `maximumLength` bytes; nothing when the server
    /// ended the stream. Cancelling the reading task closes the connection.
    runtime::asio::awaitable<std::optional<Bytes>> read(std::size_t maximumLength);
    /// One send of all of `bytes`, made only while `permit` allows.
    runtime::asio::awaitable<void> write(Bytes bytes, GatewayWritePermit permit);
    /// close(closed, none).
    void close();
    /// The one way into closed; with a `deadlineID` only when it is the
    /// current deadline's (a stale timer does nothing).
    void close(GatewayError reason, std::optional<UUID> deadlineID);
    /// Installs or replaces the authorization deadline; one already passed,
    /// or a previous one passed, closes at once.
    void setAuthorizationDeadline(runtime::ContinuousInstant deadline);
    /// The socket's queued receive and unacknowledged send bytes while ready.
    std::optional<GatewayTransportBufferSnapshot> transportSnapshot() const;
    Phase phase() const;

    /// The stream and start of this connection; each member holds it.
    PreparedNativeScreenSharing prepared();

    /// Connections to the server on 5900, each checked by the service
    /// checks and wrapped in the consent front.
    static NativeScreenSharingConnector connector();
    /// The same: the front is the qualified consent-capable server, so no
    /// further check applies.
    static NativeScreenSharingConnector qualifiedConnector();
    /// A raw, checked connection to 127.0.0.1:`port` without the front, on
    /// the live clock: what the front opens upstream.
    static PreparedNativeScreenSharing checkedUpstream(std::uint16_t port, Validate validate);

private:
    struct Core;
    LoopbackRFBConnection(std::uint16_t port, HostAccessClock clock, Validate validate);
    std::shared_ptr<Core> core_;
};

}  // namespace vantely
