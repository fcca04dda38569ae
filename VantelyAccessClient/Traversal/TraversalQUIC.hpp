#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/QUIC/QUICDatagramPath.hpp"
#include "Platform/Net/QUIC/QUICEndpoint.hpp"
#include "Platform/Net/QUIC/QUICParameters.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"

// One end of the QUIC carrier of a traversal session: a QUIC connection over
// a datagram path, in a session the generation's link to the session
// (TraversalQUICLink.hpp), so the QUIC engine never learns the real path
// (the session carries its datagrams to the peer as authenticated packets)
// and sees only datagrams the session authenticated. Its one stream is a peer
// TLS connection, mutually authenticated with the device identities and
// pinned to the key the peer announced in its signed traversal hello, and
// is handed to the session as a stream record.
//
// The host listens and then waits in accepted(); the controller connects.
// The engine learns of a stream only with its first byte, so accepted()
// returns once the controller wrote (the session writes a one-byte opener
// first). One listener, one connection, one stream and one waiter of each
// kind at most; close() ends them all.

namespace vantely {

class TraversalQUIC : public std::enable_shared_from_this<TraversalQUIC> {
public:
    static constexpr std::string_view applicationProtocol = "vantely-carriage-v1";

    /// An open carrier whose sockets run on `executor`.
    static std::shared_ptr<TraversalQUIC> make(runtime::asio::any_io_executor executor);
    /// Closes the carrier.
    ~TraversalQUIC();
    TraversalQUIC(const TraversalQUIC&) = delete;
    TraversalQUIC& operator=(const TraversalQUIC&) = delete;

    /// Host: listens for datagrams on `path`. PeerTLSError::closed when
    /// closed or already listening. Cancelling the waiting task closes the
    /// carrier.
    runtime::asio::awaitable<void> listen(const PeerTLSIdentity& identity, Bytes peerKey,
                                          std::shared_ptr<net::QUICDatagramPath> path);
    /// Host: the peer's stream, once its handshake is done. PeerTLSError::closed
    /// when closed, when another accepted() waits, or when the connection
    /// ended first; a refused handshake fails as the connection's start
    /// does. Cancelling the waiting task closes the carrier.
    runtime::asio::awaitable<OpaqueRelayStream> accepted();
    /// Controller: dials over `path` and returns the stream once its
    /// handshake is done. PeerTLSError::closed when closed or a stream
    /// exists already.
    runtime::asio::awaitable<OpaqueRelayStream> connect(std::shared_ptr<net::QUICDatagramPath> path,
                                                        const PeerTLSIdentity& identity, Bytes peerKey);
    /// Ends the listener, the connection and the stream, and fails every
    /// waiter with PeerTLSError::closed. Idempotent, any thread.
    void close();

    /// The QUIC and TLS settings of both ends: the identity, the one
    /// application protocol, and the peer accepted only by `peerKey`.
    static net::QUICParameters parameters(const PeerTLSIdentity& identity, Bytes peerKey);

private:
    struct State {
        bool closed = false;
        std::unique_ptr<net::QUICListener> listener;
        std::shared_ptr<PeerTLSConnection> peer;
        std::optional<runtime::Completion<std::shared_ptr<PeerTLSConnection>>> accepting;
    };

    explicit TraversalQUIC(runtime::asio::any_io_executor executor);
    void adopt(std::shared_ptr<net::SecureTransport> stream);
    std::shared_ptr<PeerTLSConnection> wrap(std::shared_ptr<net::SecureTransport> stream) const;
    /// The stream record over a started connection.
    OpaqueRelayStream record(const std::shared_ptr<PeerTLSConnection>& connection);

    runtime::asio::any_io_executor executor_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely
