#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Gateway/IncomingGatewayPeer.hpp"

// The few admitted peers between a paired host's listener and the gateway
// that takes them: at most 8 wait, in arrival order, for one taker at a time.
// Once closed it stays closed: waiting peers' streams are closed, a waiting
// taker gets nothing, and later peers are refused.

namespace vantely {

class GatewayPeerInbox : public std::enable_shared_from_this<GatewayPeerInbox> {
public:
    static constexpr std::size_t capacity = 8;

    static std::shared_ptr<GatewayPeerInbox> create();
    GatewayPeerInbox(const GatewayPeerInbox&) = delete;
    GatewayPeerInbox& operator=(const GatewayPeerInbox&) = delete;

    /// Hands the peer to the waiting taker or queues it; false (the peer is
    /// the caller's to drop) when closed or full. Any thread.
    bool push(IncomingGatewayPeer peer);
    /// The oldest peer, waiting for one when none is queued; nothing once
    /// closed. PeerTLSError::capacity while another taker waits. Cancelling
    /// the waiting task closes the inbox.
    runtime::asio::awaitable<std::optional<IncomingGatewayPeer>> next();
    /// Idempotent, any thread.
    void close();

private:
    using Waiter = runtime::Completion<std::optional<IncomingGatewayPeer>>;
    struct State {
        bool closed = false;
        std::deque<IncomingGatewayPeer> peers;
        /// Present only while `peers` is empty.
        std::optional<Waiter> waiter;
    };

    GatewayPeerInbox() = default;
    static runtime::asio::awaitable<std::optional<IncomingGatewayPeer>> take(std::shared_ptr<GatewayPeerInbox> inbox);

    runtime::LockedState<State> state_;
};

}  // namespace vantely
