#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Relay/RelayChannelPacing.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyAccessClient/Records/RelayTransportMetrics.hpp"
#include "VantelyAccessProtocol/RelayFrameLayout.hpp"

namespace vantely::net::http {
class WebSocketConnection;
}

// A reliable, flow-controlled, paced byte channel over one joined relay
// session. The relay forwards each end's frames to the other, in the layout
// of relay_frame (VantelyAccessProtocol/RelayFrameLayout.hpp).
//
// One write is one chunk and one frame, and one frame is one read: chunks
// are never split or merged. At most 16 chunks are unacknowledged each way.
// A chunk is acknowledged only when its reader comes back for the next one,
// so a consumer that stops reading holds the sender back. Acknowledgements
// are matched to sent chunks in order, never by their tag. There is no
// retransmission: any violation by the relay, any transport failure, a
// credit wait of 15 seconds or a chunk unacknowledged for 15 seconds closes
// the whole channel, and closing fails every waiting caller.
//
// Failures: PairingError::denied for a call on a closed channel, beside
// another call of its kind (one read, and one write or finish, at a time)
// or with an empty or over-long write; PairingError::unavailable for a read,
// write or finish that was under way when the channel closed; the
// transport's own error when a send fails; TaskCancelled when the calling
// task is cancelled. Each of these closes the channel.
//
// Reports of stage relayStream carry the counters: `started`, `changed`
// after accepted frames (at most one per 2 seconds) and `cancelled` at
// close. The pacing sleeps, the stall timers and the watchdog run on the
// injected clock.

namespace vantely {

/// The three operations the channel runs over.
struct RelayFrameTransport {
    /// The next frame; fails when the transport broke. Cancelling the
    /// waiting task must end it.
    std::function<runtime::asio::awaitable<Bytes>()> receiveFrame;
    /// Sends one frame; a reader's acknowledgement and a writer's data frame
    /// may be in flight together.
    std::function<runtime::asio::awaitable<void>(Bytes frame)> sendFrame;
    /// Ends the transport at once; never fails.
    std::function<void()> closeTransport;
};

class RelayAcknowledgedChannel : public std::enable_shared_from_this<RelayAcknowledgedChannel> {
public:
    using Pacing = RelayChannelPacing;

    /// A channel over `transport`; nothing is received and no timer runs
    /// until start(). Its tasks run on `executor`.
    static std::shared_ptr<RelayAcknowledgedChannel> create(runtime::asio::any_io_executor executor,
                                                            RelayFrameTransport transport, Pacing pacing,
                                                            runtime::Clock clock);
    /// A channel over a connected relay WebSocket: binary messages are
    /// frames, a text message fails the receive with
    /// PairingError::invalidProof, and closing ends the socket with 1001.
    /// The socket's receive limit bounds each frame before the channel
    /// looks at it.
    static std::shared_ptr<RelayAcknowledgedChannel> overWebSocket(
        runtime::asio::any_io_executor executor, std::shared_ptr<net::http::WebSocketConnection> socket,
        Pacing pacing, runtime::Clock clock);

    ~RelayAcknowledgedChannel();
    RelayAcknowledgedChannel(const RelayAcknowledgedChannel&) = delete;
    RelayAcknowledgedChannel& operator=(const RelayAcknowledgedChannel&) = delete;

    /// Starts the receive loop and the acknowledgement watchdog; once, and
    /// not after close().
    void start();

    /// The next chunk's payload. Acknowledges the chunk that the previous
    /// read returned before it waits.
    runtime::asio::awaitable<Bytes> read();
    /// Sends `data` (1 to 65536 bytes) as one chunk once credit and pacing
    /// allow; returns when the frame has been handed to the transport.
    runtime::asio::awaitable<void> write(Bytes data);
    /// Returns once every sent chunk has been acknowledged.
    runtime::asio::awaitable<void> finishWrites();
    /// Closes the transport and fails every waiting call; idempotent, any thread.
    void close();

    /// A copy of the counters.
    RelayTransportMetrics metrics() const;
    /// Names this channel in its reports.
    const UUID& attempt() const { return attempt_; }

private:
    struct State;

    RelayAcknowledgedChannel(runtime::asio::any_io_executor executor, RelayFrameTransport transport, Pacing pacing,
                             runtime::Clock clock);

    /// Whether a delivered frame is acceptable; takes its effect when it is.
    bool handle(const Bytes& frame);
    runtime::asio::awaitable<Bytes> awaitChunk();
    runtime::asio::awaitable<void> waitForCredit(bool drain);
    runtime::asio::awaitable<void> pace(std::size_t bytes);
    /// Registers a chunk as pending just before its frame leaves; fails
    /// when the channel closed meanwhile.
    void registerPending(std::size_t bytes);
    /// Marks a read (or a write or finish) as under way; refuses, closing
    /// the channel, when it is closed, one is under way already or the
    /// call is malformed.
    void claim(bool State::*busy, bool wellFormed = true);
    void release(bool State::*busy);
    void report(AccessDiagnosticEvent::Outcome outcome);

    static runtime::asio::awaitable<void> receiveLoop(std::weak_ptr<RelayAcknowledgedChannel> weak,
                                                      std::function<runtime::asio::awaitable<Bytes>()> receiveFrame);
    static runtime::asio::awaitable<void> watch(std::weak_ptr<RelayAcknowledgedChannel> weak, runtime::Clock clock);
    static runtime::asio::awaitable<void> stallTimer(std::weak_ptr<RelayAcknowledgedChannel> weak,
                                                     runtime::Clock clock);

    std::unique_ptr<runtime::LockedState<State>> state_;
    runtime::asio::any_io_executor executor_;
    RelayFrameTransport transport_;
    UUID attempt_;
    Pacing pacing_;
    runtime::Clock clock_;
};

}  // namespace vantely
