#pragma once

#include <functional>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

/// The one-slot mailbox through which the relay carrier's transmit loop hands
/// one sealed packet at a time to the session's relay pump. The loop's send
/// (write) completes once the pump has passed the packet to the relay.
class TraversalRelaySend {
public:
    struct State {
        /// No further packet is accepted.
        bool closed = false;
        /// The packet waiting to be sent, or being sent.
        std::optional<Bytes> bytes;
        /// The pump has taken `bytes` and is sending them.
        bool sending = false;
        /// The caller that enqueued `bytes`.
        std::optional<runtime::Completion<>> waiter;

        bool hasPendingBytes() const { return bytes.has_value(); }
    };

    /// `wake` wakes the session's relay pump; it is called with no lock held.
    explicit TraversalRelaySend(std::function<void()> wake);

    /// Puts one packet into the mailbox and wakes the pump; the waiter fails
    /// with PeerTLSError::closed when the mailbox is closed or already holds one.
    void enqueue(Bytes bytes, runtime::Completion<> waiter);
    /// The relay carrier's send operation: enqueues a copy of the packet (the
    /// mailbox keeps it until it has gone, to send it again after a
    /// re-attachment) and returns once the pump has passed it to the relay.
    runtime::asio::awaitable<void> write(ByteView bytes);
    /// Closes the mailbox and fails the stored waiter with PeerTLSError::closed.
    void close();

    /// For the pump: the packet to send now, marking it as being sent;
    /// nothing when closed, already sending or empty.
    std::optional<Bytes> beginSending();
    /// For the pump, once the packet has gone: empties the mailbox and resumes its waiter.
    void finishSending();
    /// For the session, after the relay was re-attached: a send cut short by
    /// the old relay counts as not begun, so the pump, woken here, sends the
    /// same packet again; its waiter keeps waiting. Nothing once closed.
    void rearm();

    bool hasPendingBytes() const;

private:
    runtime::LockedState<State> state_;
    std::function<void()> wake_;
};

}  // namespace vantely
