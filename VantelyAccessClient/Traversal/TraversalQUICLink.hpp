#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Net/QUIC/QUICDatagramPath.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramBatch.hpp"

// The datagram path between a QUIC generation's engine and its traversal
// session, inside the process: what the engine writes waits, in batches, for
// the session's pump, which seals it for the peer; what the session opened
// and authenticated from the peer waits for the engine's strand. There is no
// socket, so nothing but the session can reach the engine, and a datagram
// crosses with one copy each way. Each direction holds a bounded number of
// datagrams and drops what finds no room, as a socket buffer would; QUIC
// recovers.

namespace vantely {

class TraversalQUICLink final : public net::QUICDatagramPath,
                                public std::enable_shared_from_this<TraversalQUICLink> {
public:
    /// Datagrams waiting in each direction at most.
    static constexpr std::size_t queueLimit = 256;
    /// Datagrams of the peer's waiting for an engine that has not started.
    static constexpr std::size_t unstartedQueueLimit = 16;
    using Batch = TraversalDatagramBatch;

    static std::shared_ptr<TraversalQUICLink> make();
    TraversalQUICLink(const TraversalQUICLink&) = delete;
    TraversalQUICLink& operator=(const TraversalQUICLink&) = delete;

    // The engine's side.
    runtime::asio::ip::udp::endpoint localEndpoint() const override;
    runtime::asio::ip::udp::endpoint peerEndpoint() const override;
    void start(runtime::asio::any_io_executor strand, std::weak_ptr<net::QUICDatagramReceiver> receiver) override;
    void send(std::span<const ByteView> datagrams) override;
    /// Any thread.
    void close() override;

    // The session's side; any thread.
    /// The engine's next datagrams in order; nothing once closed. One waiter at a time.
    runtime::asio::awaitable<std::optional<Batch>> nextBatch();
    /// Whether a batch of the engine's is waiting, so nextBatch() has it at once.
    bool hasOutboundWaiting() const;
    /// Hands the engine one datagram of the peer's, of 1 to
    /// QUICLimits::datagramSize bytes; false when it was dropped.
    bool deliver(ByteView datagram);
    /// The peer's datagrams not yet handed to the engine.
    std::size_t waitingForEngine() const;

private:
    struct Inbound {
        Bytes bytes;
        std::vector<std::size_t> ends;
    };
    struct State {
        bool closed = false;
        std::optional<runtime::asio::any_io_executor> strand;
        std::weak_ptr<net::QUICDatagramReceiver> receiver;
        Inbound inbound;
        /// A hand-over to the engine is posted and has not taken the inbound yet.
        bool handOverPosted = false;
        /// The engine's datagrams in batches the pump has not taken yet.
        std::size_t outboundWaiting = 0;
    };

    TraversalQUICLink() = default;
    /// Posts a hand-over of the inbound datagrams unless one is on its way.
    void postHandOver(State& state);
    /// On the engine's strand.
    void handOver();

    runtime::AsyncStream<Batch> outbound_;
    runtime::LockedState<State> state_;
    /// The engine's strand's: the inbound being handed over, kept for its buffers.
    Inbound handingOver_;
};

}  // namespace vantely
