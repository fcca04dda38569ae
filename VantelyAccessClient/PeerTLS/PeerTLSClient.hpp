#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

// The dialling end of a peer channel: it asks for its endpoint and its TLS
// parameters only when connect() runs (both at once), opens one peer TLS
// connection with them and offers it as a gateway byte stream. A client
// connects once; it goes idle → starting → connected → closed, and closed is
// final: shutdown(), any failure of connect(), cancelling the task awaiting
// connect(), a deadline set without a connection, and releasing the client
// all end there, running onClose once.

namespace vantely {

class PeerTLSClient : public std::enable_shared_from_this<PeerTLSClient> {
public:
    using EndpointProvider = std::function<runtime::asio::awaitable<net::TransportEndpoint>()>;
    using ParametersProvider = std::function<runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>>()>;

    static std::shared_ptr<PeerTLSClient> create(EndpointProvider endpoint, std::string applicationProtocol,
                                                 std::function<void()> onClose,
                                                 PeerTLSConnection::PathFilter acceptsPath,
                                                 ParametersProvider parameters);
    /// A fixed endpoint, nothing to do at close, every path accepted.
    static std::shared_ptr<PeerTLSClient> create(net::TransportEndpoint endpoint, std::string applicationProtocol,
                                                 ParametersProvider parameters);
    /// Shuts down.
    ~PeerTLSClient();
    PeerTLSClient(const PeerTLSClient&) = delete;
    PeerTLSClient& operator=(const PeerTLSClient&) = delete;

    /// Resolves, dials and runs the handshake; returns the ready connection.
    /// A second call, even while the first runs, fails with
    /// PeerTLSError::closed and shuts the client down. Every failure shuts
    /// the client down and passes on.
    runtime::asio::awaitable<std::shared_ptr<PeerTLSConnection>> connect();

    /// 1 to `maximumLength` (1 to 65536) bytes, or nothing at the end of the
    /// stream. PeerTLSError::closed without a usable connection;
    /// GatewayError::adapterViolation for a length out of range or a reply
    /// that breaks it. Cancelling the waiting task closes the connection.
    runtime::asio::awaitable<std::optional<Bytes>> receive(std::size_t maximumLength);
    /// Sends 1 to 65536 bytes under `permit`, once a loopback peer has room.
    /// Fails like receive.
    runtime::asio::awaitable<void> send(Bytes bytes, GatewayWritePermit permit);

    /// Same as shutdown().
    void close();
    /// Closes the connection, if any, and runs onClose; later calls do nothing.
    void shutdown();
    /// Moves the connection's deadline; without a connection, shuts down.
    void setAuthorizationDeadline(runtime::ContinuousInstant deadline);
    /// The live connection's road; nothing when closed or not connected.
    std::optional<GatewayConnectionPath> connectionPath() const;
    std::optional<GatewayTransportBufferSnapshot> transportSnapshot() const;

    /// The client as a gateway byte stream; the stream holds the client.
    GatewayByteStream stream();

private:
    struct State {
        bool closed = false;
        bool starting = false;
        std::shared_ptr<PeerTLSConnection> connection;
    };

    PeerTLSClient(EndpointProvider endpoint, std::string applicationProtocol, std::function<void()> onClose,
                  PeerTLSConnection::PathFilter acceptsPath, ParametersProvider parameters);

    runtime::asio::awaitable<std::shared_ptr<PeerTLSConnection>> establish();
    /// The connection of an open, connected client; PeerTLSError::closed otherwise.
    std::shared_ptr<PeerTLSConnection> liveConnection() const;
    /// The connection unless the client is closed.
    std::shared_ptr<PeerTLSConnection> currentConnection() const;

    mutable runtime::LockedState<State> state_;
    EndpointProvider endpoint_;
    std::function<void()> onClose_;
    PeerTLSConnection::PathFilter acceptsPath_;
    std::string applicationProtocol_;
    ParametersProvider parameters_;
};

/// Connects `client`, then runs `steps` (a callable from the connection to an
/// awaitable of T): the dialling side's proof of the peer. Any failure of
/// either shuts the client down before it passes on.
template <class T, class Steps>
runtime::asio::awaitable<T> connectThen(std::shared_ptr<PeerTLSClient> client, Steps steps) {
    std::exception_ptr failure;
    try {
        auto connecting = client->connect();
        std::shared_ptr<PeerTLSConnection> connection = co_await std::move(connecting);
        auto running = steps(std::move(connection));
        T result = co_await std::move(running);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    client->shutdown();
    std::rethrow_exception(failure);
}

}  // namespace vantely
