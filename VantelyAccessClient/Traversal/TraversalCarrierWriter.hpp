#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

// The one writer of a stream carrier's connection. Several producers (the
// byte stream's transmit loop, the probe loop, the reader's answers) queue
// whole frames; one loop writes them in the order they were accepted, each
// frame whole before the next, so frames never interleave on the stream.
// Every producer waits for its own frame, which bounds the queue.

namespace vantely {

class TraversalCarrierWriter {
public:
    /// Frames waiting besides the one being written.
    static constexpr std::size_t queueLimit = 4;
    /// The 4-byte length and the largest carrier packet.
    static constexpr std::size_t maximumFrameLength = 4 + GatewayByteStream::maximumChunkLength;

    using Done = runtime::Completion<void>;

    TraversalCarrierWriter();
    TraversalCarrierWriter(const TraversalCarrierWriter&) = delete;
    TraversalCarrierWriter& operator=(const TraversalCarrierWriter&) = delete;

    /// Queues one whole frame; `done` completes once it is written, or fails
    /// with PeerTLSError::closed when the writer is closed, the queue is full,
    /// the frame is longer than maximumFrameLength or its write failed.
    void enqueue(Bytes frame, Done done);
    /// Fails the frame being written and every queued one, oldest first, and
    /// refuses all later ones. Idempotent, any thread.
    void close();

    /// The writer loop: writes queued frames to `connection` until the writer
    /// closes (returns) or a write fails (closes the writer and fails with
    /// that error). A frame longer than one chunk goes out as consecutive
    /// chunks of at most 65536 bytes.
    runtime::asio::awaitable<void> run(GatewayByteStream connection);

private:
    struct Pending {
        Bytes frame;
        Done done;
    };
    struct State {
        bool closed = false;
        std::deque<Pending> pending;
        /// The completion of the frame being written; its bytes are the loop's.
        std::optional<Done> current;
    };

    /// Makes the oldest queued frame the current one and hands over its bytes.
    std::optional<Bytes> beginNext();
    void finishCurrent();

    runtime::LockedState<State> state_;
    runtime::AsyncStream<std::monostate> wakeups_;
};

}  // namespace vantely
