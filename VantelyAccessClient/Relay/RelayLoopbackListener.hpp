#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/LoopbackTCPChannel.hpp"
#include "VantelyAccessClient/Relay/RelayLoopbackConnection.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"

// The controller's end of a relayed session as a local TCP endpoint: a
// one-shot listener on 127.0.0.1 at a port the system assigns. The first
// client of this machine's user that connects is spliced with the relay
// stream until either side ends; then everything closes. No second client
// is ever accepted. Clients owned by another user (any process of the
// machine can reach a loopback port) are closed, and the listener keeps
// waiting for ours.
//
// Failures: PeerTLSError::unavailable when the listening socket cannot be
// made; PeerTLSError::closed for start() twice or after close(). Whatever
// ends the bridge is not reported: the listener closes itself.

namespace vantely {

class LoopbackSocketReactor;

class RelayLoopbackListener : public std::enable_shared_from_this<RelayLoopbackListener> {
public:
    /// Opens, binds and listens; accepts nothing before start(). The wire
    /// belongs to the listener from now on.
    static std::shared_ptr<RelayLoopbackListener> create(OpaqueRelayStream wire, LoopbackChannelOptions options = {});
    /// Closes.
    ~RelayLoopbackListener();
    RelayLoopbackListener(const RelayLoopbackListener&) = delete;
    RelayLoopbackListener& operator=(const RelayLoopbackListener&) = delete;

    /// Starts accepting and returns where a client connects (127.0.0.1 and the port).
    runtime::asio::awaitable<net::HostPortEndpoint> start();
    /// Stops listening, cancels the bridge, closes the connection and the
    /// wire. Any thread; idempotent.
    void close();

    std::uint16_t port() const { return port_; }

private:
    struct State {
        bool closed = false;
        bool started = false;
        bool accepted = false;
        std::optional<RelayLoopbackConnection> connection;
        runtime::Task<void> bridge;
    };

    RelayLoopbackListener(std::shared_ptr<LoopbackSocketReactor> socket, std::uint16_t port, OpaqueRelayStream wire,
                          LoopbackChannelOptions options);

    void awaitClient();
    void onClientWaiting();
    /// The waiting client when it is this user's; others are closed.
    std::optional<RelayLoopbackConnection> acceptOwnUsersClient();
    static runtime::asio::awaitable<void> runBridge(RelayLoopbackConnection connection, OpaqueRelayStream wire,
                                                    std::weak_ptr<RelayLoopbackListener> listener);

    runtime::LockedState<State> state_;
    std::shared_ptr<LoopbackSocketReactor> socket_;
    const std::uint16_t port_;
    const OpaqueRelayStream wire_;
    const LoopbackChannelOptions options_;
};

}  // namespace vantely
