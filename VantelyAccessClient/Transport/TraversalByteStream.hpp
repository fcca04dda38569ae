#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferMetrics.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStreamState.hpp"

// One ordered, loss-free stream of bytes each way between the two peers of a
// traversal session, over whichever carrier the session has selected: the
// relay, a QUIC stream or a direct TCP connection. Every piece travels as an
// authenticated packet; only the selected carrier sends, and a carrier that
// starts over (a new transmit loop, a selection, a restart) resends all that
// the peer has not acknowledged. There is no retransmission timer: every
// carrier is itself reliable and ordered.

namespace vantely {

class TraversalByteStream : public std::enable_shared_from_this<TraversalByteStream> {
public:
    using Carrier = TraversalCarrier;
    using State = TraversalByteStreamState;
    using Segment = TraversalStreamSegment;
    using Sender = TraversalByteStreamSender;
    /// A carrier's send operation: completes once the carrier has taken the
    /// bytes, fails when the carrier has failed. The packet stays valid until
    /// it completes, and no longer: the transmit loop builds the next packet
    /// in the same buffer. A carrier that keeps the bytes may move them out
    /// of the buffer instead of copying them; the loop then reserves anew.
    using Send = std::function<runtime::asio::awaitable<void>(Bytes& packet)>;

    /// What the owning traversal session supplies.
    struct Session {
        /// Ends the whole session; the stream never calls it itself.
        std::function<void()> stop = [] {};
        /// Whether the session has ended; the stream then counts as closed.
        std::function<bool()> isSessionClosed = [] { return false; };
        /// The continuous clock, injected for tests.
        runtime::Clock clock = runtime::Clock::continuous();
    };

    struct ByteCounters {
        /// Data bytes put into segments for the relay, retransmissions included.
        std::uint64_t relayBytes = 0;
        /// The same for the direct carriers together.
        std::uint64_t directBytes = 0;
    };

    /// A new stream: the relay selected, a send window of 1 MiB.
    static std::shared_ptr<TraversalByteStream> create(TraversalAuthentication authentication, Session session);

    const TraversalAuthentication& authentication() const { return authentication_; }
    /// Ends the session (the close operation the stream's users see).
    void stop() const { session_.stop(); }

    /// The next delivered chunk, 1 to 64000 bytes, in stream order. Never
    /// empty: the end of the stream fails with PeerTLSError::closed, as do a
    /// closed stream, an ended session and a second concurrent reader.
    runtime::asio::awaitable<Bytes> read();
    /// Returns once the bytes are admitted to the outgoing buffer (not when
    /// the peer acknowledged them); waits while the send window is full.
    /// Fails with PeerTLSError::closed.
    runtime::asio::awaitable<void> write(Bytes bytes);
    /// Applies one received packet (without carrier framing). Fails with
    /// PairingError::invalidProof or ::capacity for packets that break the
    /// protocol and with PeerTLSError::closed after close.
    void receive(ByteView packet);
    /// Runs the transmit loop of one carrier until a newer loop takes the
    /// carrier over or the stream closes (returns normally), its task is
    /// cancelled or a send fails (fails with that error). For the relay each
    /// sealed packet is sent as it is; for the other carriers it is preceded
    /// by its length, 4 bytes big-endian.
    runtime::asio::awaitable<void> transmit(Carrier carrier, Send send);
    /// Makes the carrier the selected one; `resetFlow` restarts the send
    /// window even when the carrier does not change.
    void select(Carrier carrier, bool resetFlow);
    /// Rewinds the carrier so that it resends everything unacknowledged.
    void restart(Carrier carrier);
    /// Closes the stream for good; waiting readers and writers fail with
    /// PeerTLSError::closed and every transmit loop leaves. Idempotent.
    void close();
    /// Wakes every running transmit loop.
    void signalSenders();

    TraversalBufferMetrics bufferMetrics() const;
    ByteCounters byteCounters() const;
    /// Runs `body(const State&)` under the stream's lock (diagnostics, tests).
    template <class Body>
    auto inspect(Body&& body) const {
        return state_.withLock(std::forward<Body>(body));
    }

    TraversalByteStream(TraversalAuthentication authentication, Session session);

private:
    static runtime::asio::awaitable<Bytes> readOn(std::shared_ptr<TraversalByteStream> self);
    static runtime::asio::awaitable<void> writeOn(std::shared_ptr<TraversalByteStream> self, Bytes bytes);
    static runtime::asio::awaitable<void> transmitOn(std::shared_ptr<TraversalByteStream> self, Carrier carrier,
                                                     Send send);
    static runtime::asio::awaitable<void> acknowledgementTimer(runtime::Clock clock, State::Instant deadline,
                                                               TraversalWakeup signal);

    /// Builds and sends packets for the loop until none is left, each in
    /// `packet`, the loop's one buffer.
    runtime::asio::awaitable<void> sendPending(Carrier carrier, const UUID& generation, const Send& send,
                                               Bytes& packet);
    /// Builds the carrier's next packet in `packet`, sealed and framed for
    /// the carrier; false when there is none.
    bool buildPacket(Carrier carrier, const UUID& generation, Bytes& packet);
    /// Whether the waiting reader was still parked (and is now withdrawn).
    bool withdrawReader(std::uint64_t id);
    bool withdrawWriter(std::uint64_t id);
    void leave(Carrier carrier, const UUID& generation);
    bool sessionClosed() const { return session_.isSessionClosed(); }

    mutable runtime::LockedState<State> state_;
    const TraversalAuthentication authentication_;
    const Session session_;
    std::atomic<std::uint64_t> lastWaiterId_{0};
};

}  // namespace vantely
