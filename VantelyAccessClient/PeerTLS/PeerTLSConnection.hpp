#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"

// One end of an encrypted stream between two devices: a secure transport
// (TLS 1.3 over TCP, or one QUIC stream) inside a small state machine. The
// handshake runs within 10 seconds and must settle TLS 1.3 and the agreed
// application protocol; after it, an authorization deadline may be armed
// past which the connection is unusable and closes itself; the connection
// can be held to the local network; it ends exactly once, failing every
// waiting operation and telling its owner. One read and one write may wait
// at a time.

namespace vantely {

struct NetworkBenchmarkSnapshot;
struct NetworkBenchmarkFailureInfo;

class PeerTLSConnection : public std::enable_shared_from_this<PeerTLSConnection> {
public:
    VANTELY_NESTED_ENUM(Phase, prepared, starting, ready, closed);
    using PathFilter = std::function<bool(const net::TransportPath&)>;

    /// Bytes waiting in a loopback peer's send buffer beyond which writes wait.
    static constexpr std::size_t loopbackSendBufferLimit = 131072;

    /// A connection that dials `endpoint` when started.
    static std::shared_ptr<PeerTLSConnection> dial(net::TransportEndpoint endpoint,
                                                   std::shared_ptr<const net::TLSParameters> parameters,
                                                   std::string applicationProtocol, HostAccessClock clock,
                                                   PathFilter acceptsPath);
    /// Wraps a transport that exists already (accepted by a listener, or a
    /// QUIC stream); every path is acceptable.
    static std::shared_ptr<PeerTLSConnection> wrap(std::shared_ptr<net::SecureTransport> transport,
                                                   std::string applicationProtocol,
                                                   std::optional<std::string> alternativeApplicationProtocol,
                                                   HostAccessClock clock, std::function<void()> onClose);
    ~PeerTLSConnection();
    PeerTLSConnection(const PeerTLSConnection&) = delete;
    PeerTLSConnection& operator=(const PeerTLSConnection&) = delete;

    /// Runs the handshake; returns once the connection is ready. A second
    /// call fails with PeerTLSError::closed and leaves the connection alone.
    runtime::asio::awaitable<void> start();
    /// Idempotent, any thread.
    void close();
    /// Arms or moves the authorization deadline of a ready connection; an
    /// instant already past closes it.
    void setDeadline(runtime::ContinuousInstant deadline);
    /// Whether the connection may be used now; closes it when not.
    bool checkUsable();
    /// From now on every path must be on the local network; throws
    /// PeerTLSError::unavailable (and closes) when the current one is not.
    void requireLocalPath();
    /// Runs `observer` at close (at once when closed); false when four are
    /// registered already.
    bool addCloseObserver(std::function<void()> observer);

    /// The 65-byte key of the peer's certificate.
    Bytes peerPublicKey();
    /// 32 bytes of TLS keying material; context 1 to 4096 bytes.
    Bytes exportKeyingMaterial(std::string_view label, ByteView context);
    /// SHA-256 of exportKeyingMaterial(label, context).
    Bytes channelBinding(std::string_view label, ByteView context);
    /// The application protocol the handshake settled, once ready.
    std::optional<std::string> negotiatedApplicationProtocol() const;

    std::optional<net::HostPortEndpoint> remoteEndpoint() const;
    /// The peer's dotted IPv4 address when the current path is a local one.
    std::optional<std::string> remoteIPv4Address() const;
    NetworkBenchmarkSnapshot benchmarkSnapshot() const;
    std::optional<NetworkBenchmarkFailureInfo> networkFailure() const;
    Phase phase() const;

    /// 1 to `maximumLength` bytes, or nothing once the peer finished sending.
    runtime::asio::awaitable<std::optional<Bytes>> read(std::size_t maximumLength);
    /// Sends the bytes while `permit` admits them.
    runtime::asio::awaitable<void> write(Bytes bytes, GatewayWritePermit permit);
    /// Waits while a loopback peer's send buffer holds more than
    /// loopbackSendBufferLimit bytes; other peers never wait.
    runtime::asio::awaitable<void> waitForSendSpace();
    std::optional<GatewayConnectionPath> connectionPath() const;
    std::optional<GatewayTransportBufferSnapshot> transportSnapshot() const;
    /// This connection as a gateway byte stream; it holds the connection.
    GatewayByteStream gatewayStream();

private:
    struct State;
    struct Private;
    PeerTLSConnection(std::shared_ptr<net::SecureTransport> transport, std::string applicationProtocol,
                      std::optional<std::string> alternativeApplicationProtocol, HostAccessClock clock,
                      std::function<void()> onClose, PathFilter acceptsPath);
    std::unique_ptr<Private> private_;
};

}  // namespace vantely
