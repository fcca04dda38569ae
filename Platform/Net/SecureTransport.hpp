#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/NetworkPath.hpp"
#include "Platform/Net/SocketBufferCounters.hpp"
#include "Platform/Net/TransportEndpoint.hpp"

// One encrypted, reliable byte stream to a peer device as the peer channel
// drives it: a TLS 1.3 connection over TCP (TLSTransport.hpp) or one stream
// of a QUIC connection. It reports its life as states, its road as a path,
// and after the handshake what was negotiated. Every handler and completion
// runs on the transport's own strand, one at a time; the methods may be
// called from any thread.

namespace vantely::net {

enum class TransportState {
    /// Resolving, connecting or handshaking.
    preparing,
    /// Cannot proceed for now (connection refused, no route); retried when
    /// the path changes. The error says why.
    waiting,
    ready,
    /// Ended by an error (a TLS alert, a refused peer, a reset).
    failed,
    /// Ended by cancel().
    cancelled,
};

/// The road a transport runs over now.
struct TransportPath {
    /// The interface the kernel routes the peer's address over (one entry),
    /// judged as the path monitor judges interfaces; `satisfied` when there
    /// is such a route.
    NetworkPath path;
    /// The peer's numeric address and port, once connected.
    std::optional<HostPortEndpoint> remote;
    std::optional<HostPortEndpoint> local;
    friend bool operator==(const TransportPath&, const TransportPath&) = default;
};

/// What the handshake settled.
struct SecurityMetadata {
    /// 0x0304 for TLS 1.3.
    std::uint16_t version = 0;
    std::optional<std::string> applicationProtocol;
    /// The peer's certificates as it sent them, DER, leaf first.
    std::vector<Bytes> peerChain;
};

class SecureTransport {
public:
    struct Handlers {
        /// Every state change; the error for waiting and failed.
        std::function<void(TransportState, boost::system::error_code)> state;
        /// Every change of the path after the first one is known.
        std::function<void(const TransportPath&)> path;
    };
    /// Bytes (absent or empty when none), whether the peer finished sending,
    /// and the error that ended the receive.
    using ReceiveCompletion = std::function<void(std::optional<Bytes>, bool complete, boost::system::error_code)>;
    using SendCompletion = std::function<void(boost::system::error_code)>;

    virtual ~SecureTransport() = default;

    /// Begins connecting (or, accepted, the server handshake). Once only.
    virtual void start(Handlers handlers) = 0;
    /// Ends the transport; pending receives and sends complete with an
    /// error, the state handler reports cancelled. Idempotent.
    virtual void cancel() = 0;

    virtual std::optional<TransportPath> currentPath() const = 0;
    /// Nothing before the handshake finished.
    virtual std::optional<SecurityMetadata> security() const = 0;
    /// The TLS 1.3 exporter (RFC 8446 section 7.5); nothing before the
    /// handshake finished or when the stack refuses.
    virtual std::optional<Bytes> exportKeyingMaterial(std::string_view label, ByteView context,
                                                      std::size_t length) const = 0;

    /// One receive of 1 to `maximumLength` bytes.
    virtual void receive(std::size_t maximumLength, ReceiveCompletion completion) = 0;
    /// Sends all the bytes, in order after earlier sends.
    virtual void send(Bytes bytes, SendCompletion completion) = 0;

    /// Kernel buffer counters of a TCP transport; nothing for other kinds.
    virtual std::optional<TransportBufferCounters> bufferCounters() const = 0;
};

}  // namespace vantely::net
